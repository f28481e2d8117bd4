#include "ToolBoxWidget.h"

ToolBoxWidget::ToolBoxWidget(QWidget* parent)
    : QWidget(parent)
{
}
