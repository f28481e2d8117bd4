/*
 * Sets the mask up as a frameless tool window drawn at 90% opacity over whatever lies beneath it.
 */
#include "MaskWidget.h"

#include "ui_MaskWidget.h"

#include "WindowCompositing.h"

MaskWidget::MaskWidget(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::MaskWidget>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    SeeThroughWindow::setOpacity(this, 0.9);
}

MaskWidget::~MaskWidget() = default;
