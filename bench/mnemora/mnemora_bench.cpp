// Download-history rows per second: through the asynchronous calls of the worker, and through a
// plain QSqlQuery loop running the same statements on the same file.
// Usage: mnemora_bench [rows]   (default 10000; the file goes to a temporary folder)
#include "Mnemora.h"
#include "utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

// Queues one add per row on the worker, then a removal on done, and waits only on done; the rate
// is measured from the first call until that removal completes.
double asyncRun(int rows)
{
    Mnemora& db = Mnemora::instance();
    Waitable ignored;
    Waitable done;
    std::atomic<int> failures{0};
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i)
        db.asyncAddDownloadHistory(ignored, QStringLiteral("task-%1").arg(i), QStringLiteral("/home/u/results"),
                                   QStringLiteral("{\"files\":3}"), [&](const QSqlError& e) {
                                       // An invalid QSqlError means the add succeeded, so only
                                       // real errors are counted.
                                       if (e.isValid())
                                           ++failures;
                                   });
    // Operations run in queue order, so the last one's completion means all are done.
    db.asyncRemoveDownloadHistory(done, QStringLiteral("none"), nullptr);
    done.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (failures)
        std::fprintf(stderr, "%d asynchronous adds failed\n", failures.load());
    // For example, 10000 rows taking 2 s give 5000 rows/s.
    return rows / seconds;
}

double plainRun(int rows, const QString& file)
{
    // A connection of its own, named "plain", opened on the same file the worker uses.
    QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
    conn.setDatabaseName(file);
    if (!conn.open())
        return 0;
    QSqlQuery query(conn);
    // Untimed: this clears the rows the asynchronous run left, so the timed loop starts on an
    // empty table.
    query.exec(QStringLiteral("delete from download_history_v1"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i) {
        const QString id = QStringLiteral("task-%1").arg(i);
        // Each statement is prepared again on every row, and that cost is part of the measured
        // time.
        query.prepare(QStringLiteral("delete from download_history_v1 where id = ?"));
        query.addBindValue(id);
        query.exec();
        query.prepare(QStringLiteral("insert into download_history_v1 (id, download_dir, history) values(?, ?, ?)"));
        query.addBindValue(id);
        query.addBindValue(QStringLiteral("/home/u/results"));
        query.addBindValue(QStringLiteral("{\"files\":3}"));
        if (!query.exec())
            std::fprintf(stderr, "plain insert failed: %s\n", qPrintable(query.lastError().text()));
    }
    return rows / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A non-number gives 0 rows, so both rates print as 0.
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTemporaryDir dir;
    // This must be set before the database is initialized, so the worker's file lands in the
    // temporary folder that plainRun opens.
    qputenv("LOCALAPPDATA", dir.path().toUtf8());

    Waitable done;
    // Waited on before timing starts, so the table exists before either run.
    Mnemora::instance().asyncInitDb(done, nullptr);
    done.wait();

    const double async = asyncRun(rows);
    const double plain = plainRun(rows, dir.filePath(QStringLiteral("Corvane/Corvane.config")));
    std::printf("rows: %d\nasynchronous calls: %.0f rows/s\nplain QSqlQuery loop: %.0f rows/s\n", rows, async, plain);
    return 0;
}
