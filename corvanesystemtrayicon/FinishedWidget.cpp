#include "FinishedWidget.h"

FinishedWidget::FinishedWidget(QWidget* parent)
    : QWidget(parent)
{
}

void FinishedWidget::setFinishedTasks(QVector<taskMessage>&) {}

void FinishedWidget::adjustWidth() {}
