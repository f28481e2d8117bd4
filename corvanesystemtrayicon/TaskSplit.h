#pragma once

#include "taskMessage.h"

#include <QVector>

// A pushed task list split for the two task pages: tasks still under way (any state up to 21,
// negative ones included, and the walkthrough conversion 25) and all others, which count as
// finished. The list itself is only read.
struct TaskSplit
{
    QVector<taskMessage> running;
    QVector<taskMessage> finished;
    int entries = 0; // result entries of the running tasks

    static bool isRunning(int state) { return state <= ReturningResultsFailed || state == WalkthroughConverting; }
    static TaskSplit of(const QVector<taskMessage>& tasks);
};
