#include "RenderWidget.h"

RenderWidget::RenderWidget(QWidget* parent)
    : QWidget(parent)
{
}

void RenderWidget::setTaskList(QVector<taskMessage>, bool) {}

void RenderWidget::updateZipTask(QString, QString, qint64, int, int) {}

void RenderWidget::updateUploadTask(QString, qint64, qint64, int, int) {}

void RenderWidget::hideTaskRow(QString) {}

void RenderWidget::resizeRows() {}
