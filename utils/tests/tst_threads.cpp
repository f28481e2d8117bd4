/*
 * Qt Test cases for the threading utilities: ThreadPool with IRunnable tasks, Semaphore, Waitable,
 * the recursive Mutex, the SingletionMode guard within one process and across processes, and the
 * handle helpers. Several pool cases use a pool of one worker that a Blocker holds busy, so later
 * posts queue behind it and their order, dropping or error output can be seen once the Blocker is
 * released. A wait that must end is bounded by kPatience. A wait that must block is sampled for
 * kBlockedFor. Both run through std::async futures. Cross-process cases start a holder program
 * that sits beside the test binary and read the one line it prints.
 */
#include "StderrCapture.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Long enough for a thread that should block to have blocked; only used to show blocking.
constexpr auto kBlockedFor = 50ms;
// Caps a wait for things that must happen "at once"; it never slows a passing test, so it is
// generous for a loaded machine.
constexpr auto kPatience = 60s;

// Adapts any callable to the pool's IRunnable interface so tests can post lambdas.
class FunctionTask final : public ThreadPool::IRunnable
{
public:
    explicit FunctionTask(std::function<void()> body) : body(std::move(body)) {}
    void run() override { body(); }

private:
    std::function<void()> body;
};

// Wraps body in a shared FunctionTask, the pointer type that post takes.
std::shared_ptr<ThreadPool::IRunnable> task(std::function<void()> body)
{
    return std::make_shared<FunctionTask>(std::move(body));
}

// Keeps the worker of a pool of one busy until released, so that posts queue up behind it;
// then runs after.
class Blocker
{
public:
    // Returns only after the worker has entered the task, so any post made afterwards is sure to
    // queue behind it. The lambda captures this and waits on gate, so the Blocker must outlive
    // both release and the task's run.
    explicit Blocker(ThreadPool& pool, std::function<void()> after = {})
    {
        pool.post(task([this, after] {
            started.notify();
            gate.wait();
            if (after)
                after();
        }));
        started.wait();
    }
    // Lets the held task return and run after, which frees the worker for the queue.
    void release() { gate.notify(); }

private:
    Waitable started, gate;
};

// Order of events written by several threads.
class Journal
{
public:
    void add(int value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    // Returns a copy taken under the lock, so callers can compare it while other threads keep
    // adding.
    std::vector<int> read()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

private:
    std::mutex mutex;
    std::vector<int> values;
};

// True when the future is still pending after kBlockedFor; false means the awaited work finished
// when it should have been blocked.
bool blocks(std::future<void>& done)
{
    return done.wait_for(kBlockedFor) == std::future_status::timeout;
}

// True when the work ends within kPatience; a hang shows up as a failed check instead of a stuck
// test.
bool finishes(std::future<void>& done)
{
    return done.wait_for(kPatience) == std::future_status::ready;
}

} // namespace

class TestThreads : public QObject
{
    Q_OBJECT

private slots:
    void poolSizeRejected_data();
    void poolSizeRejected();
    void defaultPoolRunsTwiceTheHardwareThreadsPlusOne();
    void singleWorkerRunsTasksPostedWhileBusyInOrder();
    void stopLetsTheRunningTaskFinishAndDropsTheQueue();
    void stopWakesEveryIdleWorker();
    void throwingTaskLeavesOneDebugLineAndTheNextTaskRuns();
    void copiesShareOnePoolAndMayAllJoin();
    void nullTaskIsRefused();

    void semaphoreCounts();
    void semaphoreReleaseAtMaximumIsSilent();
    void semaphoreWithImpossibleCounts();
    void semaphoreWakesABlockedWaiter();
    void namedSemaphoresShareTheirCount();

    void waitable_data();
    void waitable();
    void waitableCopiesShareTheEvent();

    void mutexIsRecursive();

    void singletonWithinOneProcess();
    void singletonAcrossProcesses();
    void singletonNameStaysInItsFolder();
    void singletonRefusesASharedRuntimeFolder();

    void handles();
};

void TestThreads::poolSizeRejected_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
}

// Each size must throw std::logic_error with exactly this message; reaching QFAIL means the
// constructor accepted the size.
void TestThreads::poolSizeRejected()
{
    QFETCH(int, size);
    try {
        ThreadPool pool(size);
        QFAIL("no exception");
    } catch (const std::logic_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("poolSize error"));
    }
}

// With a hardware_concurrency of 4, expected is 9. Nine tasks each wait until all nine are
// running, so the test passes only if the default pool has at least nine workers, and every
// worker's stack is 1 MiB.
void TestThreads::defaultPoolRunsTwiceTheHardwareThreadsPlusOne()
{
    const int expected = int(2 * std::thread::hardware_concurrency() + 1);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    std::set<size_t> stackSizes;

    ThreadPool pool;
    for (int i = 0; i < expected; ++i) {
        pool.post(task([&] {
            pthread_attr_t attributes;
            size_t stackSize = 0;
            // pthread_getattr_np reads the attributes of the running worker thread, including its
            // stack size; the attributes must be destroyed after use.
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stackSize);
            pthread_attr_destroy(&attributes);
            std::unique_lock<std::mutex> lock(mutex);
            stackSizes.insert(stackSize);
            ++running;
            changed.notify_all();
            // Holds this worker until the main thread sets release, so no worker can take a second
            // task and be counted twice.
            changed.wait(lock, [&] { return release; });
        }));
    }
    {
        // Every task blocks until all have started: only as many workers as tasks get there.
        std::unique_lock<std::mutex> lock(mutex);
        // release is set under the same lock the tasks wait with, so no task can miss it between
        // its check and its wait.
        QVERIFY(changed.wait_for(lock, kPatience, [&] { return running == expected; }));
        release = true;
    }
    // Notifying after the lock is dropped lets every task return, so stop and join can end the
    // workers.
    changed.notify_all();
    pool.stop();
    pool.join();
    // The set has a single element only if all workers reported the same 1 MiB stack.
    QCOMPARE(stackSizes, std::set<size_t>{1024 * 1024});
}

void TestThreads::singleWorkerRunsTasksPostedWhileBusyInOrder()
{
    ThreadPool pool(1);
    Waitable finished;
    Journal journal;
    // The after callback writes 0 first because it runs on the only worker before any queued task.
    Blocker busy(pool, [&] { journal.add(0); });
    // Four of these five releases find the semaphore at its maximum of 1.
    for (int i = 1; i <= 5; ++i)
        pool.post(task([&journal, &finished, i] {
            journal.add(i);
            if (i == 5)
                finished.notify();
        }));
    busy.release();
    // Only task 5 notifies, so this wait ends after the whole queue has run.
    finished.wait();
    QCOMPARE(journal.read(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    pool.stop();
}

// stop is called while the worker is still held, so both posted tasks are still queued. The held
// task finishes and writes 1, but neither queued task runs.
void TestThreads::stopLetsTheRunningTaskFinishAndDropsTheQueue()
{
    Journal journal;
    std::weak_ptr<ThreadPool::IRunnable> queued;
    {
        ThreadPool pool(1);
        Blocker busy(pool, [&] { journal.add(1); });
        auto never = task([&] { journal.add(2); });
        queued = never;
        pool.post(std::move(never));
        pool.post(task([&] { journal.add(3); }));
        pool.stop();
        busy.release();
        // join runs in std::async so that a hang fails finishes instead of blocking the test.
        auto joined = std::async(std::launch::async, [&] { pool.join(); });
        QVERIFY(finishes(joined));
        QCOMPARE(journal.read(), std::vector<int>{1});
        // After join the pool still holds the queued task; it is freed only when pool goes out of
        // scope at the end of the block.
        QVERIFY(!queued.expired());
    }
    // The queued tasks go with the last handle.
    QVERIFY(queued.expired());
    QCOMPARE(journal.read(), std::vector<int>{1});
}

void TestThreads::stopWakesEveryIdleWorker()
{
    // All three workers are idle and waiting for work when stop is called; join returns only if
    // stop wakes each one.
    ThreadPool pool(3);
    pool.stop();
    auto joined = std::async(std::launch::async, [&] { pool.join(); });
    QVERIFY(finishes(joined));
}

void TestThreads::throwingTaskLeavesOneDebugLineAndTheNextTaskRuns()
{
    // The capture spans the pool's whole life, so every line the worker writes while handling the
    // throw is counted.
    StderrCapture capture;
    {
        ThreadPool pool(1);
        Waitable finished;
        Blocker busy(pool);
        pool.post(task([] { throw std::runtime_error("disk gone"); }));
        pool.post(task([&] { finished.notify(); }));
        busy.release();
        finished.wait();
        pool.stop();
    }
    const QString text = capture.text();
    // Exactly one line carries the prefix. The exception's what() text follows it directly and
    // ends with a newline.
    QCOMPARE(text.count(QStringLiteral("ThreadPool::loop exception:")), 1);
    QVERIFY2(text.contains(QStringLiteral("ThreadPool::loop exception:disk gone\n")), qPrintable(text));
}

void TestThreads::copiesShareOnePoolAndMayAllJoin()
{
    auto original = std::make_unique<ThreadPool>(2);
    ThreadPool copy(*original);
    ThreadPool assigned(1);
    assigned.stop();
    assigned = copy; // joins its own first pool, then shares the original's

    Waitable ran;
    // This task runs on the original's workers, which shows that assigned now shares that pool.
    assigned.post(task([&] { ran.notify(); }));
    ran.wait();

    // Stopping through one handle stops the shared pool. The two other handles then join at the
    // same time, and original is destroyed only after both joins end.
    original->stop();
    auto first = std::async(std::launch::async, [&] { copy.join(); });
    auto second = std::async(std::launch::async, [&] { assigned.join(); });
    QVERIFY(finishes(first));
    QVERIFY(finishes(second));
    original.reset();
}

void TestThreads::nullTaskIsRefused()
{
    ThreadPool pool(1);
    Waitable finished;
    Blocker busy(pool);
    // The null post sits between the held task and the notifier; if the worker stalled or died on
    // it, finished would never be notified.
    pool.post(nullptr);
    pool.post(task([&] { finished.notify(); }));
    busy.release();
    auto done = std::async(std::launch::async, [&] { finished.wait(); });
    QVERIFY(finishes(done));
    pool.stop();
}

void TestThreads::semaphoreCounts()
{
    // Initial count 1 and maximum 3, as the waits below show.
    Semaphore semaphore(1, 3, nullptr);
    QVERIFY(semaphore.Wait(0));
    const auto start = std::chrono::steady_clock::now();
    // A zero timeout must fail at once when the count is zero, well within kBlockedFor.
    QVERIFY(!semaphore.Wait(0));
    QVERIFY(std::chrono::steady_clock::now() - start < kBlockedFor);

    // NotifyAll raises the count to the maximum of 3 and no higher: three waits succeed and the
    // fourth fails.
    semaphore.NotifyAll();
    for (int i = 0; i < 3; ++i)
        QVERIFY(semaphore.Wait(0));
    QVERIFY(!semaphore.Wait(0));
    QVERIFY(!semaphore.Wait(20));
}

void TestThreads::semaphoreReleaseAtMaximumIsSilent()
{
    // With a maximum of 1, the second Notify and the NotifyAll find the count already full.
    // Nothing reaches stderr, and the count stays at 1.
    Semaphore semaphore(0, 1, nullptr);
    StderrCapture capture;
    semaphore.Notify();
    semaphore.Notify();
    semaphore.NotifyAll();
    QCOMPARE(capture.text(), QString());
    QVERIFY(semaphore.Wait(0));
    QVERIFY(!semaphore.Wait(0));
}

void TestThreads::semaphoreWithImpossibleCounts()
{
    // An initial count of 2 above the maximum of 1 leaves no count to take. Each later release
    // writes an error line to stderr naming the call, and the count stays empty.
    Semaphore semaphore(2, 1, nullptr);
    QVERIFY(!semaphore.Wait(0));
    StderrCapture capture;
    semaphore.Notify();
    semaphore.NotifyAll();
    const QString text = capture.text();
    QVERIFY2(text.contains(QStringLiteral("Notify ReleaseSemaphore error: 6")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("NotifyAll ReleaseSemaphore error: 6")), qPrintable(text));
    QVERIFY(!semaphore.Wait(0));
}

void TestThreads::semaphoreWakesABlockedWaiter()
{
    Semaphore semaphore(0, 1, nullptr);
    // Waits with no timeout on another thread; it must still be blocked after kBlockedFor and then
    // end once Notify is called.
    auto waited = std::async(std::launch::async, [&] { QVERIFY(semaphore.Wait(Semaphore::Infinite)); });
    QVERIFY(blocks(waited));
    semaphore.Notify();
    QVERIFY(finishes(waited));
}

void TestThreads::namedSemaphoresShareTheirCount()
{
    // A fresh UUID per run keeps the named semaphore from meeting one left by another run.
    const std::wstring name = QUuid::createUuid().toString().toStdWString();
    Semaphore first(0, 2, name.c_str());
    {
        Semaphore second(0, 5, name.c_str()); // the existing counts hold
        second.NotifyAll();
        // Two waits succeed and the third fails, so the shared count reached 2 (first's maximum)
        // and not second's 5.
        QVERIFY(first.Wait(0));
        QVERIFY(first.Wait(0));
        QVERIFY(!first.Wait(0));
    }
    // An unnamed semaphore shares no count with first, even after second is gone.
    Semaphore unnamed(0, 2, nullptr);
    first.Notify();
    QVERIFY(!unnamed.Wait(0));
}

void TestThreads::waitable_data()
{
    // Steps: n = notify, r = reset, w = wait that must return, b = wait that must block.
    QTest::addColumn<QString>("steps");
    QTest::newRow("notify before wait") << "nw";
    QTest::newRow("fresh event blocks") << "b";
    QTest::newRow("two notifies count as one") << "nnwb";
    QTest::newRow("reset clears") << "nrb";
    QTest::newRow("a wait resets") << "nwnwb";
}

// Each 'b' step notifies afterwards so its waiter ends and the std::async future's destructor does
// not hang; the waiter consumes that notify, so the event is clear again for the next step.
void TestThreads::waitable()
{
    QFETCH(QString, steps);
    Waitable event;
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'n': event.notify(); break;
        case 'r': event.reset(); break;
        case 'w': {
            auto done = std::async(std::launch::async, [&] { event.wait(); });
            QVERIFY(finishes(done));
            break;
        }
        case 'b': {
            auto done = std::async(std::launch::async, [&] { event.wait(); });
            QVERIFY(blocks(done));
            event.notify();
            QVERIFY(finishes(done));
            break;
        }
        }
    }
}

void TestThreads::waitableCopiesShareTheEvent()
{
    // Notifying through assigned, a copy of a copy, reaches kept after both copies are destroyed,
    // so the event lives on in any remaining copy.
    Waitable kept;
    {
        Waitable copy(kept);
        Waitable assigned;
        assigned = copy;
        assigned.notify();
    }
    auto done = std::async(std::launch::async, [&] { kept.wait(); });
    QVERIFY(finishes(done));
}

void TestThreads::mutexIsRecursive()
{
    Mutex mutex;
    bool other = false;
    std::future<void> contender;
    {
        MutexLock outer(mutex);
        {
            // inner is released before the check below, so the contender stays blocked while outer
            // alone still holds the lock; one release of a recursive hold is not enough.
            MutexLock inner(mutex);
            contender = std::async(std::launch::async, [&] {
                MutexLock lock(mutex);
                other = true;
            });
        }
        QVERIFY(blocks(contender));
    }
    // Releasing outer, the last hold, lets the contender take the lock and set other.
    QVERIFY(finishes(contender));
    QVERIFY(other);
}

void TestThreads::singletonWithinOneProcess()
{
    const std::wstring name = L"{E9A7BB67-956F-492C-997D-0248ADA89E52}";
    {
        auto first = std::make_unique<SingletionMode>(name);
        // The first holder of a name gets false; any later object with the same name gets true
        // while a hold lives.
        QVERIFY(!first->inSingletionMode());
        SingletionMode second(name);
        QVERIFY(second.inSingletionMode());
        SingletionMode copy(*first);
        first.reset();
        // The copy keeps the hold after first is destroyed, and a different name is unaffected.
        QVERIFY(SingletionMode(name).inSingletionMode()); // the copy still holds it
        QVERIFY(!SingletionMode(L"another name").inSingletionMode());
    }
    // Once every holder in the block is gone, the name is free again.
    QVERIFY(!SingletionMode(name).inSingletionMode());
}

namespace {

QString holderProgram()
{
    // The holder program is looked up in the test binary's own folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/utils_singleton_holder");
}

// Starts a holder of name and returns what it saw ("free" or "taken").
QString startHolder(QProcess& holder, const QString& name, const QString& systemTemp = QString())
{
    // The holder's stderr goes to the test's output, and its stdout is read for the answer.
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(holderProgram(), systemTemp.isEmpty() ? QStringList{name} : QStringList{name, systemTemp});
    // Qt's default waits of 30 seconds apply; if the holder does not start or prints nothing, the
    // answer is "no answer".
    if (!holder.waitForStarted() || !holder.waitForReadyRead())
        return QStringLiteral("no answer");
    return QString::fromUtf8(holder.readLine()).trimmed();
}

void endHolder(QProcess& holder)
{
    // Closes the holder's standard input, then waits for it to exit.
    holder.closeWriteChannel();
    holder.waitForFinished();
}

} // namespace

void TestThreads::singletonAcrossProcesses()
{
    const QString name = QUuid::createUuid().toString();
    QProcess first, second, third, fourth;
    QCOMPARE(startHolder(first, name), QStringLiteral("free"));
    QCOMPARE(startHolder(second, name), QStringLiteral("taken"));

    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished());
    QCOMPARE(startHolder(third, name), QStringLiteral("taken")); // second still lives
    endHolder(third);

    endHolder(second);
    QCOMPARE(second.exitCode(), 0);
    // After second exits with code 0, a new holder finds the name free, so neither the killed
    // holder nor second left a hold behind.
    QCOMPARE(startHolder(fourth, name), QStringLiteral("free"));
    // And this process sees the other one's hold.
    QVERIFY(SingletionMode(name.toStdWString()).inSingletionMode());
    endHolder(fourth);
    // The temporary object from the line above has been destroyed, and fourth has ended, so
    // nothing holds the name.
    QVERIFY(!SingletionMode(name.toStdWString()).inSingletionMode());
}

void TestThreads::singletonNameStaysInItsFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY(!runtime.isEmpty());
    QTemporaryDir outside;
    // If outside is /tmp/abc, escape is /tmp/abc/../abc/x, a name that resolves back into outside.
    const QString escape = outside.path() + QStringLiteral("/../") + QDir(outside.path()).dirName() + QStringLiteral("/x");
    // Each awkward name must still work as a guard: the first object gets false and a second one
    // true.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("Global\\name"), escape}) {
        SingletionMode first(name.toStdWString());
        QVERIFY(!first.inSingletionMode());
        QVERIFY(SingletionMode(name.toStdWString()).inSingletionMode());
    }
    // None of the names may create anything in outside, and every entry in the runtime folder must
    // start with "singleton-".
    QVERIFY(QDir(outside.path()).isEmpty());
    const QStringList created = QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY(!created.isEmpty());
    for (const QString& entry : created)
        QVERIFY2(entry.startsWith(QStringLiteral("singleton-")), qPrintable(entry));
}

void TestThreads::singletonRefusesASharedRuntimeFolder()
{
    // A runtime folder others can enter is not used; the guard still works, in corvane-<uid> of
    // the system's temporary folder, as for every other look at the user's runtime folder.
    QTemporaryDir open;
    QTemporaryDir system;
    // Owner read, write and execute plus read and execute for others makes a folder that other
    // users can enter.
    QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), open.path());
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess first, second;
    first.setProcessEnvironment(environment);
    // A terminal with another TMPDIR meets the first one's guard all the same.
    environment.insert(QStringLiteral("TMPDIR"), open.path());
    second.setProcessEnvironment(environment);
    // system.path() goes to the holder as its second argument, and the lock file checked below is
    // built under that folder.
    QCOMPARE(startHolder(first, name, system.path()), QStringLiteral("free"));
    QCOMPARE(startHolder(second, name, system.path()), QStringLiteral("taken"));
    endHolder(first);
    endHolder(second);
    // Nothing may be created in the open runtime folder; the lock lives in the per-user folder
    // under system.path(), named after the uid and the guard name.
    QVERIFY(QDir(open.path()).isEmpty());
    const QString fallback = QStringLiteral("%1/corvane-%2/singleton-%3").arg(system.path()).arg(getuid()).arg(name);
    QVERIFY(QFile::exists(fallback + QStringLiteral(".lock")));
}

namespace {
// Counts its own destruction into closed, so tests can see when a helper deletes a handle.
class CountedHandle final : public HandleObject
{
public:
    explicit CountedHandle(int& closed) : closed(closed) {}
    ~CountedHandle() override { ++closed; }

private:
    int& closed;
};
} // namespace

void TestThreads::handles()
{
    // Null and invalidHandle() are both reported as not valid.
    QVERIFY(!Utils::isValidHandle(nullptr));
    QVERIFY(!Utils::isValidHandle(invalidHandle()));
    int closed = 0;
    Handle handle = new CountedHandle(closed);
    QVERIFY(Utils::isValidHandle(handle));
    // Null and invalid handles are passed too; after all three calls the valid handle has been
    // deleted exactly once.
    Utils::closeValidHandle(nullptr);
    Utils::closeValidHandle(invalidHandle());
    Utils::closeValidHandle(handle);
    QCOMPARE(closed, 1);

    CountedHandle* owned = new CountedHandle(closed);
    // deleteIfNotNull deletes the object and nulls the pointer it is given, so the second call
    // finds null and deletes nothing.
    Utils::deleteIfNotNull(&owned);
    QCOMPARE(owned, nullptr);
    QCOMPARE(closed, 2);
    Utils::deleteIfNotNull(&owned);
    QCOMPARE(closed, 2);
}

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
