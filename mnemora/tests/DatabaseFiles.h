#pragma once
// Helpers shared by the database tests: the sqlite3 program on a file, and the probe process.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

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
    const bool finished = p.waitForFinished(30000);
    const bool good = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    else if (!good)
        qWarning().noquote() << "sqlite3 failed:" << sql << p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct ProbeResult
{
    int exitCode = -1;
    QString out;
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
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(probePath(), args);
    ProbeResult r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.out = QStringLiteral("probe hung");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

inline QString databaseFile(const QString& localAppData)
{
    return QDir(localAppData).filePath(QStringLiteral("Corvane/Corvane.config"));
}

} // namespace dbtest
