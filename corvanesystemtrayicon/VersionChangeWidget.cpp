#include "VersionChangeWidget.h"

VersionChangeWidget::VersionChangeWidget(QWidget* parent)
    : QWidget(parent)
{
}
