#include "RenderWidget.h"

#include <QLabel>
#include <QVBoxLayout>

RenderWidget::RenderWidget(QWidget* parent)
    : QWidget(parent)
    , summary(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary, 0, Qt::AlignCenter);
    summary->setText(QStringLiteral("渲染中 0"));
}

void RenderWidget::setTaskList(QVector<taskMessage> tasks, bool)
{
    summary->setText(QStringLiteral("渲染中 %1").arg(tasks.size()));
}

void RenderWidget::updateZipTask(QString, QString, qint64, int, int) {}

void RenderWidget::updateUploadTask(QString, qint64, qint64, int, int) {}

void RenderWidget::hideTaskRow(QString) {}

void RenderWidget::resizeRows() {}
