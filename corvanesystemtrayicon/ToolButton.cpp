#include "ToolButton.h"
#include "ui_ToolButton.h"

#include <QPixmap>

namespace {
const QString kDimCaption = QStringLiteral("color:#76838f");
const QString kBrightCaption = QStringLiteral("color:#ffffff");
constexpr int kBadgeTagWidth = 32;
constexpr int kTagOverlap = 3;
// Where the form places the count badge.
const QPoint kCountBadgeAt(50, 10);
} // namespace

ToolButton::ToolButton(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ToolButton>())
{
    ui->setupUi(this);
}

ToolButton::~ToolButton() = default;

void ToolButton::setText(const QString& text)
{
    caption = text;
    ui->labText->setText(text);
}

void ToolButton::setIconPath(const QString& path)
{
    if (iconMode == 1) {
        ui->labIco->move(ui->labIco->x() + 2, ui->labIco->y());
        ui->labIco->resize(25, 28);
    }
    iconPath = path;
    ui->labIco->setPixmap(QPixmap(iconPath));
}

void ToolButton::setSelectedIconPath(const QString& path)
{
    selectedIconPath = path;
}

void ToolButton::setNormalState()
{
    showLook(false);
    selected = false;
}

void ToolButton::setSelectedState()
{
    selected = true;
    showLook(true);
}

void ToolButton::setTaskNumber(int n)
{
    ui->wgtNum->setNumber(n);
}

void ToolButton::setBadgeText(const QString& text, int width, int height)
{
    ui->wgtNum->setFixedSize(width, height);
    ui->wgtNum->setLabel(text, kBadgeTagWidth);
    // A text tag is wider than a count: it sits above the icon's upper right corner, clear of the
    // icon, where the count would cover the corner itself.
    if (!text.isEmpty()) {
        const QRect icon = ui->labIco->geometry();
        ui->wgtNum->move(icon.right() - kTagOverlap, qMax(icon.top() - height - 1, 0));
    } else {
        ui->wgtNum->move(kCountBadgeAt);
    }
}

// The handlers do not pass the events on: the tile is the whole button.
void ToolButton::mousePressEvent(QMouseEvent*)
{
    selected = true;
    emit btnClicked();
}

void ToolButton::enterEvent(QEvent*)
{
    showLook(true);
}

void ToolButton::leaveEvent(QEvent*)
{
    if (!selected)
        showLook(false);
}

void ToolButton::showLook(bool bright)
{
    ui->labIco->setPixmap(QPixmap(bright ? selectedIconPath : iconPath));
    ui->labText->setStyleSheet(bright ? kBrightCaption : kDimCaption);
}
