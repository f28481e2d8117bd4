#include "FinishedWidget.h"

#include <QLabel>
#include <QVBoxLayout>

FinishedWidget::FinishedWidget(QWidget* parent)
    : QWidget(parent)
    , summary(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary, 0, Qt::AlignCenter);
    summary->setText(QStringLiteral("已完成 0"));
}

void FinishedWidget::setFinishedTasks(QVector<taskMessage>& tasks)
{
    summary->setText(QStringLiteral("已完成 %1").arg(tasks.size()));
}

void FinishedWidget::adjustWidth() {}
