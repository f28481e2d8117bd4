/*
 * Builds the tool box page: six tool buttons above a stack of six description pages, filled from
 * the kTools table, and one use button that toggles the switch kept by ToolBoxSettings. Clicking a
 * tool button recolours the buttons and turns the stack to the same index, so buttons, pages and
 * table rows must keep one order. State is applied on repaint: an event filter on wgtStatus runs
 * paintRibbon, which reads eligibility from the Session and the switch from the settings, then
 * sets up the use button and draws the ribbon. slotBtnUse writes the switch and forces that
 * repaint.
 */
#include "ToolBoxWidget.h"

#include "ProgramFolder.h"
#include "Session.h"
#include "ToolDescribeWidget.h"
#include "ui_ToolBoxWidget.h"

#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <glog/logging.h>

namespace {

// Captions for the two switch states; paintRibbon and slotBtnUse pick one from the current state.
const QString kOpenText = QStringLiteral("开启工具箱");
const QString kStopText = QStringLiteral("停止使用");
const QString kSelectedIcon = QStringLiteral(":/res/tool_select.png");
const QString kNormalIcon = QStringLiteral(":/res/tool_nomal.png");
const QColor kSelectedColour(0x3E, 0x8E, 0xF7);
const QColor kNormalColour(0xBC, 0xBF, 0xC3);
const QColor kLineColour(0xDD, 0xE3, 0xEA);

// Sheets for the use button, chosen by eligibility; setUseButtonEnabled compares the current sheet
// with them to skip needless sets.
const QString kEnabledLook = QStringLiteral(
    "QPushButton{border-radius:6px; font-size:16px; color:#FFFFFF; font-family:\"Microsoft YaHei\"; "
    "background-color:#3E8EF7;}\n"
    "QPushButton:hover{background-color:#68a6f9;}");
const QString kDisabledLook = QStringLiteral(
    "QPushButton{border-radius:6px; font-size:16px; color:#FFFFFF; font-family:\"Microsoft YaHei\"; "
    "background-color:#DDE3EA;}");

struct Tool
{
    QString name;
    QString preview;
    QString description;
};

// Row i feeds toolButton_{i+1} and page_{i+1}; each preview name is appended to the program
// folder's toolbox/res, e.g. programDir + "/toolbox/res/1.gif".
const Tool kTools[] = {
    {QStringLiteral("通道渲染"), QStringLiteral("/1.gif"),
     QStringLiteral("使用该功能，您可在本地一键渲染AO和色彩通道，目前支持VRay和Corona渲染器（不支持部分汉化版VRay），"
                    "本地设置好渲染输出路径即可一键渲染。")},
    {QStringLiteral("材质转换"), QStringLiteral("/2.gif"),
     QStringLiteral("支持大部分VRay和Corona材质互转，以及标准材质之间的互转，目前暂不兼容汉化版本的渲染器。")},
    {QStringLiteral("一键塌陷"), QStringLiteral("/3.gif"), QStringLiteral("支持在3DMAX中一键塌陷修改器，十分方便。")},
    {QStringLiteral("模型复制粘贴"), QStringLiteral("/4.gif"),
     QStringLiteral("选择要复制的模型，点击复制即可复制粘贴到其他场景中使用，可选择同时拷贝贴图。")},
    {QStringLiteral("LUT文件"), QStringLiteral("/5.gif"),
     QStringLiteral("我们精心为各位设计师准备了5000余套lut预设文件，只需在工具箱内选中需要的lut文件，右键->应用，"
                    "即可在VRay和Corona渲染器帧缓冲窗口内查看效果。")},
    {QStringLiteral("一键ACEScg"), QStringLiteral("/6.gif"),
     QStringLiteral("该功能为您本地设置好ACEScg工作流所有参数，使用前您本地需要正确安装好ACEScg主要文件。"
                    "（具体设置方式：F10->vray->打开vfb窗口->色彩纠正->OCIO，指定本地OCIO文件）")},
};
constexpr int kStarsPerTool = 5;

// Returns 47 dashes joined by single spaces, 93 characters in all, drawn as a dotted rule under
// the tool buttons.
QString dashedLine()
{
    QStringList dashes;
    for (int i = 0; i < 47; ++i)
        dashes << QStringLiteral("-");
    return dashes.join(QLatin1Char(' '));
}

// Qt centres a caption in the room its icon leaves below and cuts it there: 18 px names under
// 30 px icons in 50 px buttons lost their lowest rows, the tail of "ACEScg" among them. Here the
// icon stands at the top and every caption's baseline lies as far above the bottom edge as the
// font's deepest tails reach, so each name shows whole and all stand on one line.
class CaptionOnTheBottom final : public QProxyStyle
{
public:
    explicit CaptionOnTheBottom(QObject* owner) { setParent(owner); }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        // The cast gives null for any option that is not a tool button's; that and anything but a
        // text-under-icon label with both an icon and a caption go to the base style unchanged.
        if (element != CE_ToolButtonLabel || !tool || tool->toolButtonStyle != Qt::ToolButtonTextUnderIcon
            || tool->icon.isNull() || tool->text.isEmpty()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // Disabled wins; an enabled auto-raise button under the mouse gets the active pixmap,
        // every other the normal one.
        const bool enabled = tool->state & State_Enabled;
        QIcon::Mode mode = QIcon::Normal;
        if (!enabled)
            mode = QIcon::Disabled;
        else if ((tool->state & State_MouseOver) && (tool->state & State_AutoRaise))
            mode = QIcon::Active;
        const QPixmap icon = tool->icon.pixmap(tool->rect.size().boundedTo(tool->iconSize), mode,
                                               tool->state & State_On ? QIcon::On : QIcon::Off);
        drawItemPixmap(painter, tool->rect, Qt::AlignTop | Qt::AlignHCenter, icon);

        painter->setFont(tool->font);
        const QFontMetrics metrics(tool->font);
        // The tight box's bottom is how far the sample's tails reach below the baseline, clamped
        // at zero. Example: a rect bottom of 49 with tails of 4 gives baseline 44, and with an
        // ascent of 16 the caption room starts at 28 and is ascent plus descent tall.
        const int tails = metrics.tightBoundingRect(QStringLiteral("gjpqy")).bottom();
        const int baseline = tool->rect.bottom() - qMax(tails, 0) - 1;
        const QRect captionRoom(tool->rect.left(), baseline - metrics.ascent(), tool->rect.width(),
                                metrics.ascent() + metrics.descent());
        drawItemText(painter, captionRoom, Qt::AlignHCenter | Qt::AlignTop | Qt::TextHideMnemonic | Qt::TextDontClip,
                     tool->palette, enabled, tool->text, QPalette::ButtonText);
    }
};

} // namespace

ToolBoxWidget::ToolBoxWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ToolBoxWidgetClass>())
    , programDir(ProgramFolder::path())
    , settings(programDir)
{
    ui->setupUi(this);
    // A child made after the form, so it outlives the buttons that draw with it.
    auto* captions = new CaptionOnTheBottom(this);
    for (QToolButton* tool : toolButtons())
        tool->setStyle(captions);

    ui->wgtStatus->installEventFilter(this);
    ui->wgtIdxButton->installEventFilter(this);

    connect(ui->toolButton_1, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton1);
    connect(ui->toolButton_2, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton2);
    connect(ui->toolButton_3, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton3);
    connect(ui->toolButton_4, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton4);
    connect(ui->toolButton_5, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton5);
    connect(ui->toolButton_6, &QToolButton::clicked, this, &ToolBoxWidget::slotToolButton6);
    connect(ui->btnOpen, &QPushButton::clicked, this, &ToolBoxWidget::slotBtnUse);

    slotToolButton1();

    // With no settings file yet a first write is attempted with the switch off; a failure is only
    // logged.
    if (!QFileInfo::exists(settings.path()))
        setToolBoxOpen(false);

    loadToolPreviews();
}

ToolBoxWidget::~ToolBoxWidget()
{
    // The form goes before the widgets it names: no late paint may reach the filter.
    ui->wgtStatus->removeEventFilter(this);
    ui->wgtIdxButton->removeEventFilter(this);
}

void ToolBoxWidget::slotToolButton1() { showTool(0); }
void ToolBoxWidget::slotToolButton2() { showTool(1); }
void ToolBoxWidget::slotToolButton3() { showTool(2); }
void ToolBoxWidget::slotToolButton4() { showTool(3); }
void ToolBoxWidget::slotToolButton5() { showTool(4); }
void ToolBoxWidget::slotToolButton6() { showTool(5); }

void ToolBoxWidget::showTool(int index)
{
    // index must lie in 0 to 5: std::array's operator[] does no bounds check.
    setToolSelected(toolButtons()[index]);
    ui->stackedWidget->setCurrentIndex(index);
}

std::array<QToolButton*, 6> ToolBoxWidget::toolButtons() const
{
    return {ui->toolButton_1, ui->toolButton_2, ui->toolButton_3, ui->toolButton_4, ui->toolButton_5, ui->toolButton_6};
}

void ToolBoxWidget::setToolSelected(QToolButton* button)
{
    // findChildren searches recursively, so every tool button under wgtIdxButton is recoloured;
    // the fresh palette carries only the ButtonText colour the caption style reads.
    for (QToolButton* each : ui->wgtIdxButton->findChildren<QToolButton*>()) {
        const bool chosen = each == button;
        QPalette palette;
        palette.setColor(QPalette::ButtonText, chosen ? kSelectedColour : kNormalColour);
        each->setPalette(palette);
        each->setIcon(QIcon(chosen ? kSelectedIcon : kNormalIcon));
    }
}

void ToolBoxWidget::slotBtnUse()
{
    // A click that reaches the slot from an ineligible user changes nothing.
    if (!isEligible())
        return;
    // The caption follows the intended state; the repaint below overwrites it with what the
    // settings really hold.
    if (isToolBoxOff()) {
        setToolBoxOpen(true);
        setUseButtonText(kStopText);
    } else {
        setToolBoxOpen(false);
        setUseButtonText(kOpenText);
    }
    // The repaint applies what the file now says, so a write that failed shows as such.
    ui->wgtStatus->repaint();
}

bool ToolBoxWidget::isEligible() const
{
    const Session* session = Session::instance();
    // A qualifying balance or a qualifying VIP level is enough; both tests are static rules of
    // ToolBoxSettings.
    return ToolBoxSettings::balanceQualifies(session->getBalance())
        || ToolBoxSettings::levelQualifies(session->getVipLevel());
}

bool ToolBoxWidget::isToolBoxOff() const
{
    return !settings.alreadyOpen();
}

void ToolBoxWidget::setToolBoxOpen(bool on)
{
    // A failed write is only logged; the caller carries on and the next repaint shows the
    // unchanged state.
    if (!settings.setAlreadyOpen(on))
        LOG(WARNING) << "toolbox.ini could not be written: " << settings.path().toStdString();
}

void ToolBoxWidget::setUseButtonEnabled(bool enabled)
{
    ui->btnOpen->setEnabled(enabled);
    // Called on every repaint: a style sheet set again repolishes the button, so only a change is set.
    const QString& look = enabled ? kEnabledLook : kDisabledLook;
    if (ui->btnOpen->styleSheet() != look)
        ui->btnOpen->setStyleSheet(look);
    if (!enabled)
        setUseButtonText(kOpenText);
}

void ToolBoxWidget::setUseButtonText(const QString& text)
{
    ui->btnOpen->setText(text);
}

void ToolBoxWidget::loadToolPreviews()
{
    const QString folder = programDir + QStringLiteral("/toolbox/res");
    const std::array<QToolButton*, 6> buttons = toolButtons();
    ToolDescribeWidget* const pages[] = {ui->page_1, ui->page_2, ui->page_3, ui->page_4, ui->page_5, ui->page_6};
    for (int i = 0; i < 6; ++i) {
        buttons[i]->setText(kTools[i].name);
        pages[i]->setMoviePath(folder + kTools[i].preview);
        pages[i]->setDescription(kTools[i].description);
        pages[i]->setStarCount(kStarsPerTool);
    }
}

bool ToolBoxWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        if (watched == ui->wgtStatus)
            paintRibbon();
        else if (watched == ui->wgtIdxButton)
            paintDashedLine();
    }
    return false;
}

void ToolBoxWidget::paintRibbon()
{
    // Every repaint re-applies eligibility to the use button before drawing, and nothing is drawn
    // while the user is ineligible or the switch is off.
    if (!isEligible()) {
        setUseButtonEnabled(false);
        return;
    }
    setUseButtonEnabled(true);
    if (isToolBoxOff()) {
        setUseButtonText(kOpenText);
        return;
    }
    setUseButtonText(kStopText);

    QPainter painter(ui->wgtStatus);
    painter.setRenderHint(QPainter::Antialiasing);
    // A right triangle with its right angle at (110, 0): the top edge runs from x 5 to 110 and the
    // side down to y 105, filling the widget's upper right 110 px in the selected colour.
    QPainterPath triangle;
    triangle.moveTo(5, 0);
    triangle.lineTo(110, 0);
    triangle.lineTo(110, 105);
    triangle.closeSubpath();
    painter.fillPath(triangle, kSelectedColour);

    painter.setPen(QColor(0xFF, 0xFF, 0xFF));
    QFont font = painter.font();
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(20);
    painter.setFont(font);
    // After the 45 degree turn the x axis runs along the triangle's long edge; the rect from (0,
    // -51) to (155, 0) lies on the triangle's side of it, so the centred label runs along the
    // ribbon.
    painter.rotate(45);
    painter.drawText(QRect(QPoint(0, 0), QPoint(155, -51)).normalized(), Qt::AlignCenter, QStringLiteral("已启用"));
}

void ToolBoxWidget::paintDashedLine()
{
    QPainter painter(ui->wgtIdxButton);
    painter.setPen(kLineColour);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    // The area leaves 70 px on each side; its height is the widget's minus half a tool button, so
    // the centred dashes sit a quarter button above the middle. Example: 100 px high with 50 px
    // buttons gives a 75 px area centred at 37.5.
    const QRect area(70, 0, ui->wgtIdxButton->width() - 140,
                     ui->wgtIdxButton->height() - ui->toolButton_1->height() / 2);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignCenter, dashedLine());
}
