#include "ToolButton.h"
#include "ui_ToolButton.h"

#include <QPixmap>

namespace {
const QString kDimCaption = QStringLiteral("color:#76838f");
const QString kBrightCaption = QStringLiteral("color:#ffffff");
constexpr int kBadgeTagWidth = 32;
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
