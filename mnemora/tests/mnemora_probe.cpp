// A separate process for what happens once per process: the first instance() call, an open
// failure, and shut-down with operations still queued.
#include "DbErrorNotifier.h"
#include "Mnemora.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

// Counts the exit handlers that threads other than the main one register: the objects a
// library makes on first use and destroys at exit, newest first.
namespace {
std::atomic<int> offMainExitHandlers{0};
const pthread_t mainThread = pthread_self();
} // namespace

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    if (!pthread_equal(pthread_self(), mainThread))
        ++offMainExitHandlers;
    return next(function, argument, dso);
}

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void say(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// Both threads call instance() first, at once; prints what each got.
int race()
{
    const int before = threadCount();
    Mnemora* got[2] = {nullptr, nullptr};
    std::string errors[2];
    auto call = [&](int i) {
        try {
            got[i] = &Mnemora::instance();
        } catch (const std::logic_error& e) {
            errors[i] = e.what();
        }
    };
    std::thread a(call, 0);
    std::thread b(call, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        if (!got[i]) {
            say("error: " + errors[i]);
            continue;
        }
        Waitable done;
        std::string worker;
        // The callback proves the worker takes operations by the time instance() returned.
        got[i]->asyncInitDb(done, [&](const QSqlError& e) { worker = e.isValid() ? e.text().toStdString() : "ok"; });
        done.wait();
        say("instance: " + worker);
    }
    if (got[0] && got[1])
        say(std::string("same: ") + (got[0] == got[1] ? "yes" : "no"));
    say("new threads: " + std::to_string(threadCount() - before));
    return (got[0] && got[1]) ? 0 : 3;
}

int init()
{
    Mnemora& db = Mnemora::instance();
    Waitable done;
    QString error;
    db.asyncInitDb(done, [&](const QSqlError& e) { error = e.isValid() ? e.text() : QString(); });
    done.wait();
    say(error.isEmpty() ? "init: ok" : "init: " + error.toStdString());
    return error.isEmpty() ? 0 : 1;
}

// The first operation holds the worker until main returns, so the rest are still queued then.
int drain(int count)
{
    Mnemora& db = Mnemora::instance();
    // A saved password before main returns: sealing the last one, at exit, needs what this one set up.
    Waitable saved;
    db.asyncUpdateLoginConfig(saved, QStringLiteral("first"), QStringLiteral("p1"), true, false, [](const QSqlError&) {});
    saved.wait();
    // Outlives the static objects: the operations complete while they are being destroyed.
    Waitable* each = new Waitable;
    auto* returning = new std::promise<void>; // outlives the static objects too
    db.asyncInitDb(*each, [held = returning->get_future().share()](const QSqlError&) { held.wait(); });
    for (int i = 0; i < count; ++i)
        db.asyncAddDownloadHistory(*each, QString::number(i), QStringLiteral("/d"), QStringLiteral("h"),
                                   [i](const QSqlError& e) { say("done " + std::to_string(i) + (e.isValid() ? " error" : "")); });
    db.asyncUpdateLoginConfig(*each, QStringLiteral("last"), QStringLiteral("p2"), true, false, [](const QSqlError& e) {
        say(e.isValid() ? "login error: " + e.text().toStdString() : std::string("login saved"));
    });
    say("returning");
    returning->set_value();
    return 0;
}

// Whatever the worker makes on first use after instance() returned is destroyed at exit before
// the singleton, whose destructor still runs queued statements on the worker.
int lateExitHandlers()
{
    Mnemora& db = Mnemora::instance();
    const int before = offMainExitHandlers.load();
    Waitable done;
    const auto ignore = [](const QSqlError&) {};
    db.asyncInitDb(done, ignore);
    done.wait();
    db.asyncAddDownloadHistory(done, QStringLiteral("a"), QStringLiteral("/d"), QStringLiteral("h"), ignore);
    done.wait();
    db.asyncSelectDownloadHistory(done, QStringLiteral("a"), [](const QSqlError&, const QString&, const QString&) {});
    done.wait();
    db.asyncAddMessage(done, {PushMessage()}, ignore);
    done.wait();
    db.asyncUpdateLoginConfig(done, QStringLiteral("u"), QStringLiteral("p"), true, false, ignore);
    done.wait();
    db.asyncSelectLoginConfig(done, [](const QSqlError&, const QString&, const QString&, bool, bool) {});
    done.wait();
    {
        // A failing write: the worker reports it through the notifier, here to the log.
        QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("side"));
        side.setDatabaseName(
            QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath(QStringLiteral("Corvane/Corvane.config")));
        if (!side.open() || !QSqlQuery(side).exec(QStringLiteral("drop table qn_upload_v1"))) {
            say("cannot drop a table");
            return 1;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("side"));
    QString failure;
    db.asyncAddQNUploadHistory(done, QStringLiteral("t"), [&](const QSqlError& e) { failure = e.text(); });
    done.wait();
    say("failed write: " + failure.toStdString());
    say("late exit handlers: " + std::to_string(offMainExitHandlers.load() - before));
    return 0;
}

int notifyWithoutApplication()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        say("logged: " + message.toStdString());
    });
    DbErrorNotifier::current()->show(QStringLiteral("insert"), QStringLiteral("no such table"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "race")
        return race();
    if (mode == "init")
        return init();
    if (mode == "drain")
        return drain(argc > 2 ? std::atoi(argv[2]) : 50);
    if (mode == "late")
        return lateExitHandlers();
    if (mode == "notify")
        return notifyWithoutApplication();
    std::fprintf(stderr, "usage: mnemora_probe race|init|drain N|late|notify\n");
    return 2;
}
