#pragma once

#include "taskMessage.h"

#include <QVector>
#include <QWidget>

// The page of finished tasks.
class FinishedWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedWidget)

public:
    explicit FinishedWidget(QWidget* parent = nullptr);

    void setFinishedTasks(QVector<taskMessage>& tasks);
    void adjustWidth();
};
