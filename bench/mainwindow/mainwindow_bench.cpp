// Task lists of 1,000, 10,000 and 100,000 tasks (half running, half finished, four result entries
// each) pushed through the session's sglTaskAsset into the main window with its pages: the time
// until the pages and counters are updated, from the GUI thread and from a worker thread, beside
// the time to copy the same list and sort it newest first.
// Usage: mainwindow_bench [sizes...]   (runs offscreen unless a platform is given)
#include "MainPageWgt.h"
#include "Session.h"
#include "TaskNumberWgt.h"
#include "ToolButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kEntries = 4;
constexpr int kRounds = 3;

QVector<taskMessage> makeTasks(int n)
{
    QVector<taskMessage> tasks;
    tasks.reserve(n);
    for (int i = 0; i < n; ++i) {
        taskMessage task;
        task.taskId = "task-" + std::to_string(i);
        task.taskName = "scene_" + std::to_string(i) + "_interior_final.max";
        task.state = i % 2 == 0 ? Rendering : Finished;
        task.createTime = 1700000000000LL + (i * 7919LL) % 1000003LL;
        for (int e = 0; e < kEntries; ++e) {
            taskResultEntry entry;
            entry.cameraName = "Camera" + std::to_string(e);
            entry.orderNo = "ord-" + std::to_string(i) + "-" + std::to_string(e);
            entry.savePath = "/home/user/results/" + entry.orderNo;
            entry.downloadUrl = "https://results.example/" + entry.orderNo + ".zip";
            task.results[entry.cameraName] = entry;
        }
        tasks.append(task);
    }
    return tasks;
}

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

double copyAndSort(const QVector<taskMessage>& tasks)
{
    QElapsedTimer timer;
    timer.start();
    QVector<taskMessage> copy = tasks;
    copy.detach();
    std::sort(copy.begin(), copy.end(), taskNewerFirst);
    return msSince(timer);
}

// The render button counts result entries: it changes once the list has gone through.
int renderCount(MainPageWgt& window)
{
    return window.findChild<ToolButton*>(QStringLiteral("btnRender"))->findChild<TaskNumberWgt*>()->shownNumber();
}

void resetCount(MainPageWgt& window)
{
    window.findChild<ToolButton*>(QStringLiteral("btnRender"))->setTaskNumber(TaskNumberWgt::kNoNumber);
}

double fromGuiThread(MainPageWgt& window, QVector<taskMessage>& tasks)
{
    resetCount(window);
    QElapsedTimer timer;
    timer.start();
    emit Session::instance()->sglTaskAsset(tasks);
    QCoreApplication::processEvents();
    return msSince(timer);
}

// Returns the time the worker was held by the emission in emission, and the time until updated.
double fromWorkerThread(MainPageWgt& window, QVector<taskMessage>& tasks, double* emission)
{
    resetCount(window);
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QElapsedTimer held;
        held.start();
        emit Session::instance()->sglTaskAsset(tasks);
        *emission = msSince(held);
    }));
    worker->start();
    while (renderCount(window) == TaskNumberWgt::kNoNumber)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double updated = msSince(timer);
    worker->wait();
    return updated;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};

    MainPageWgt window;
    window.showMainWindow(false);
    QCoreApplication::processEvents();

    std::printf("%9s %14s %14s %16s %18s\n", "tasks", "copy+sort ms", "GUI push ms", "worker held ms",
                "worker->pages ms");
    for (int n : sizes) {
        QVector<taskMessage> tasks = makeTasks(n);
        double sortBest = 1e18, guiBest = 1e18, heldBest = 1e18, workerBest = 1e18;
        for (int round = 0; round < kRounds; ++round) {
            sortBest = std::min(sortBest, copyAndSort(tasks));
            guiBest = std::min(guiBest, fromGuiThread(window, tasks));
            double held = 0;
            workerBest = std::min(workerBest, fromWorkerThread(window, tasks, &held));
            heldBest = std::min(heldBest, held);
        }
        std::printf("%9d %14.1f %14.1f %16.1f %18.1f\n", n, sortBest, guiBest, heldBest, workerBest);
    }
    return 0;
}
