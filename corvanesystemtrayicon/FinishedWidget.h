#pragma once

#include "taskMessage.h"

#include <QVector>
#include <QWidget>

class QLabel;

// The page of finished tasks. For now it only counts what it is given.
class FinishedWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedWidget)

public:
    explicit FinishedWidget(QWidget* parent = nullptr);

    void setFinishedTasks(QVector<taskMessage>& tasks);
    void adjustWidth();

private:
    QLabel* summary = nullptr;
};
