#include "TaskSplit.h"

#include <algorithm>

TaskSplit TaskSplit::of(const QVector<taskMessage>& tasks)
{
    TaskSplit split;
    // Sized first: a task carries a map of strings, and a list of 100,000 must not be copied twice.
    const auto runningCount = std::count_if(tasks.cbegin(), tasks.cend(),
                                            [](const taskMessage& task) { return isRunning(task.state); });
    split.running.reserve(static_cast<int>(runningCount));
    split.finished.reserve(tasks.size() - static_cast<int>(runningCount));
    for (const taskMessage& task : tasks) {
        if (isRunning(task.state)) {
            split.running.append(task);
            split.entries += static_cast<int>(task.results.size());
        } else {
            split.finished.append(task);
        }
    }
    return split;
}
