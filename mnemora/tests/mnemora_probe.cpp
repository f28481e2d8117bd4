// A separate process for what happens once per process: the first instance() call, an open
// failure, and shut-down with operations still queued.
#include "DbErrorNotifier.h"
#include "Mnemora.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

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

// The first operation holds the worker, so the rest are still queued when main returns.
int drain(int count)
{
    Mnemora& db = Mnemora::instance();
    // Outlives the static objects: the operations complete while they are being destroyed.
    Waitable* each = new Waitable;
    db.asyncInitDb(*each, [](const QSqlError&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    for (int i = 0; i < count; ++i)
        db.asyncAddDownloadHistory(*each, QString::number(i), QStringLiteral("/d"), QStringLiteral("h"),
                                   [i](const QSqlError& e) { say("done " + std::to_string(i) + (e.isValid() ? " error" : "")); });
    say("returning");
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
    if (mode == "notify")
        return notifyWithoutApplication();
    std::fprintf(stderr, "usage: mnemora_probe race|init|drain N|notify\n");
    return 2;
}
