#pragma once
// Helpers shared by the database tests: the sqlite3 program on a file, and the probe process.

#include "TestWaits.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace dbtest {

inline QString probePath()
{
    return QStringLiteral(CORVANE_BINARY_DIR "/tests/mnemora_probe");
}

// Runs sql through the sqlite3 program; returns its output, trimmed.
inline QString sqlite(const QString& file, const QString& sql, bool* ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql});
    const bool finished = p.waitForFinished(testwaits::kHangCapMs);
    const bool good = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    else if (!good)
        qWarning().noquote() << "sqlite3 failed:" << sql << p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct ProbeResult
{
    enum class End { Exited, Signalled, Hung };
    End end = End::Hung;
    int exitCode = -1;   // the signal's number when signalled
    QString out;
    QString err;

    bool exited(int code) const { return end == End::Exited && exitCode == code; }

    // How the probe ended and what it wrote, for a failure message.
    QString report() const
    {
        QString how;
        switch (end) {
        case End::Exited:
            how = QStringLiteral("exited with %1").arg(exitCode);
            break;
        case End::Signalled:
            how = QStringLiteral("killed by signal %1 (%2)").arg(exitCode).arg(QString::fromLocal8Bit(strsignal(exitCode)));
            break;
        case End::Hung:
            how = QStringLiteral("hung and was killed");
            break;
        }
        return QStringLiteral("probe %1\n--- stderr:\n%2\n--- stdout (last 2000 characters):\n%3")
            .arg(how, err, out.right(2000));
    }
};

// Runs the probe with LOCALAPPDATA set to the given folder (or unset when empty).
inline ProbeResult probe(const QStringList& args, const QString& localAppData,
                         const QProcessEnvironment& extra = QProcessEnvironment())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LOCALAPPDATA"));
    if (!localAppData.isEmpty())
        env.insert(QStringLiteral("LOCALAPPDATA"), localAppData);
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.start(probePath(), args);
    ProbeResult r;
    if (!p.waitForFinished(testwaits::kHangCapMs)) {
        p.kill();
        p.waitForFinished();
    } else {
        r.end = p.exitStatus() == QProcess::NormalExit ? ProbeResult::End::Exited : ProbeResult::End::Signalled;
        r.exitCode = p.exitCode();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline QString databaseFile(const QString& localAppData)
{
    return QDir(localAppData).filePath(QStringLiteral("Corvane/Corvane.config"));
}

} // namespace dbtest
