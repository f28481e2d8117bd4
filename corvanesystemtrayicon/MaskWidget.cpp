#include "MaskWidget.h"

#include "ui_MaskWidget.h"

MaskWidget::MaskWidget(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::MaskWidget>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowOpacity(0.9);
}

MaskWidget::~MaskWidget() = default;
