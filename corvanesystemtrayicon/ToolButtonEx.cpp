/*
 * Drives a tool button's look through a generated style sheet: buildStyleSheet sets border and
 * text in the button colour with no fill, and a QPropertyAnimation on the "color" property calls
 * setColor each frame, which rebuilds the sheet with that colour as fill. Entering fades the fill
 * towards the button colour; leaving, or a hidden pop-up, fades it back to opaque white and
 * restores the rest icon. When enabled, entering also shows a CustomMenuWgt pop-up, built once,
 * whose signals are forwarded as the button's own.
 */
#include "ToolButtonEx.h"
#include "ui_ToolButtonEx.h"

#include "CustomMenuWgt.h"

#include <QPropertyAnimation>

namespace {

// %1 border colour, %2 font size, %3 text colour, %4 padding-left, %5 the fill (empty at rest).
const char kSheet[] = "QToolButton{border:1px solid %1;border-radius:3px;font-size:%2px;"
                      "font-family:\"微软雅黑\";color:%3;%5padding-left:%4px;}";

// Only red, green and blue are written; any alpha is dropped.
QString rgb(const QColor& c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The settings page's buttons sit flush left in their narrow frames.
bool isFlushLeftText(const QString& text)
{
    // Matched against the whole caption, exactly as given.
    static const QStringList texts = {QStringLiteral("手动修复"), QStringLiteral("自动修复"), QStringLiteral("检查更新"),
                                      QStringLiteral("更改"), QStringLiteral("打开路径")};
    return texts.contains(text);
}

} // namespace

ToolButtonEx::ToolButtonEx(QWidget* parent)
    : QToolButton(parent)
    , ui(std::make_unique<Ui::ToolButtonEx>())
{
    ui->setupUi(this);
    // Parented to the button, so it ends with it; it animates the color property declared on this
    // class.
    colorAnimation_ = new QPropertyAnimation(this, "color", this);
}

// Built when first wanted: most buttons never open theirs, and each is a window of its own.
CustomMenuWgt* ToolButtonEx::popup()
{
    if (popup_)
        return popup_.get();
    // Made without a parent and owned by popup_, so it is its own top-level window and is deleted
    // with the button.
    popup_ = std::make_unique<CustomMenuWgt>();
    CustomMenuWgt* menu = popup_.get();
    connect(menu, &CustomMenuWgt::sglOpenDir, this, &ToolButtonEx::sglBtnOpenDir);
    connect(menu, &CustomMenuWgt::sglBrowser, this, &ToolButtonEx::sglBtnBrowser);
    connect(menu, &CustomMenuWgt::sglSourceFile, this, &ToolButtonEx::sglBtnSourceFile);
    connect(menu, &CustomMenuWgt::sglSendEmail, this, &ToolButtonEx::sglBtnSendEmail);
    connect(menu, &CustomMenuWgt::sglCancelTask, this, &ToolButtonEx::sglBtnCancelTask);
    connect(menu, &CustomMenuWgt::sglCancelZipTask, this, &ToolButtonEx::sglBtnCancelZipTask);
    connect(menu, &CustomMenuWgt::sglDeleteTask, this, &ToolButtonEx::sglBtnDeleteTask);
    connect(menu, &CustomMenuWgt::sglRecovery, this, &ToolButtonEx::sglRecoveryTask);
    connect(menu, &CustomMenuWgt::sglJumpToAnimation, this, &ToolButtonEx::sglJumpToAnimation);
    // Both the pop-up hiding and its recover signal restore the rest look, as leaving the button
    // does.
    connect(menu, &CustomMenuWgt::sglMenuHide, this, &ToolButtonEx::slotReturnBack);
    connect(menu, &CustomMenuWgt::sglTbtnRecover, this, &ToolButtonEx::slotReturnBack);
    return menu;
}

ToolButtonEx::~ToolButtonEx() = default;

void ToolButtonEx::setColor(const QColor& color)
{
    currentColor_ = color;
    const QString fill = QStringLiteral("background-color:rgba(%1, %2, %3, %4);")
                             .arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
    // QString::arg fills the lowest remaining number first, so the five calls fill %1 to %5 in
    // order; the text is white only while hovered.
    setStyleSheet(QString::fromUtf8(kSheet)
                      .arg(rgb(buttonColor_))
                      .arg(fontSize_)
                      .arg(hovered_ ? QStringLiteral("rgb(255, 255, 255)") : rgb(buttonColor_))
                      .arg(paddingLeft_)
                      .arg(fill));
}

void ToolButtonEx::setTextAndIcon(ButtonStyle style)
{
    setButtonText(style.text);
    setIconPath(style.iconPath);
    setHoverIconPath(style.hoverIconPath);
    setFontSize(style.fontSize);
    setBackColor(QColor(style.backColor));
    buildStyleSheet(style.color);
    // Stored after the sheet was built: it shows from the first animation frame on.
    setPaddingLeft(style.paddingLeft);
}

void ToolButtonEx::setButtonText(const QString& text)
{
    setText(text);
}

void ToolButtonEx::setIconPath(const QString& path)
{
    iconPath_ = path;
    setIcon(QIcon(path));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void ToolButtonEx::setHoverIconPath(const QString& path)
{
    hoverIconPath_ = path;
}

void ToolButtonEx::setFontSize(int px)
{
    fontSize_ = px;
}

void ToolButtonEx::setPaddingLeft(int px)
{
    paddingLeft_ = px;
}

void ToolButtonEx::setBackColor(const QColor& color)
{
    backColor_ = color;
}

void ToolButtonEx::buildStyleSheet(const QColor& color)
{
    currentColor_ = color;
    buttonColor_ = color;
    // Flush-left captions get no padding, an iconless button gets 10 px, any other the stored
    // paddingLeft_.
    const int padding = isFlushLeftText(text()) ? 0 : iconPath_.isEmpty() ? 10 : paddingLeft_;
    // An empty fifth argument leaves the button unfilled until an animation frame arrives.
    setStyleSheet(QString::fromUtf8(kSheet).arg(rgb(color)).arg(fontSize_).arg(rgb(color)).arg(padding).arg(QString()));
}

bool ToolButtonEx::popupPlacement(int kind, int& mode, int& dx)
{
    // Kinds 3 and 4 map crosswise to modes 4 and 3.
    static const int modes[] = {0, 1, 2, 4, 3};
    static const int offsets[] = {-36, -36, -200, -36, -200};
    // Example: kind 3 gives mode 4 and dx -36, kind 2 gives mode 2 and dx -200; -1, the default
    // menuKind_, returns false and no pop-up shows.
    if (kind < 0 || kind > 4)
        return false;
    mode = modes[kind];
    dx = offsets[kind];
    return true;
}

void ToolButtonEx::enterEvent(QEvent* event)
{
    animateTo(buttonColor_);
    hovered_ = true;
    // Without a hover icon the padding of later animation frames drops to zero.
    if (hoverIconPath_.isEmpty())
        paddingLeft_ = 0;
    else
        setIcon(QIcon(hoverIconPath_));

    int mode = 0;
    int dx = 0;
    if (menuEnabled_ && popupPlacement(menuKind_, mode, dx)) {
        const QPoint p = mapToGlobal(pos());
        CustomMenuWgt* menu = popup();
        menu->setMenuMode(mode);
        menu->move(p.x() + dx, p.y());
        menu->show();
    }
    QToolButton::enterEvent(event);
}

void ToolButtonEx::leaveEvent(QEvent* event)
{
    slotReturnBack();
    QToolButton::leaveEvent(event);
}

void ToolButtonEx::slotReturnBack()
{
    animateTo(QColor(255, 255, 255, 255));
    hovered_ = false;
    if (!iconPath_.isEmpty())
        setIcon(QIcon(iconPath_));
}

void ToolButtonEx::animateTo(const QColor& end)
{
    // A button that was never given a colour keeps the platform look.
    if (!buttonColor_.isValid())
        return;
    // Stopping first makes the new run start from the colour shown now, so a leave in mid-fade
    // turns back over 300 ms.
    colorAnimation_->stop();
    colorAnimation_->setDuration(300);
    colorAnimation_->setStartValue(currentColor_);
    colorAnimation_->setEndValue(end);
    colorAnimation_->start();
}
