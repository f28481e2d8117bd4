#pragma once
// The opener stand-in in a test: first on PATH for the test and the programs it starts, it
// records what the desktop shell hands to xdg-open and dbus-send instead of opening it. The
// desktop shell's one-line reports of opens that failed are kept as well. One at a time.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

class OpenerStandIn final
{
public:
    // record: the file each call is appended to.
    explicit OpenerStandIn(QString record)
        : m_record(std::move(record))
        , m_path(qgetenv("PATH"))
    {
        qputenv("FAKE_OPENER_RECORD", QFile::encodeName(m_record));
        reports().clear();
        m_previousHandler = qInstallMessageHandler(&keepReport);
        clear();
    }
    ~OpenerStandIn()
    {
        qInstallMessageHandler(m_previousHandler);
        qputenv("PATH", m_path);
        qunsetenv("FAKE_OPENER_RECORD");
        qunsetenv("FAKE_OPENER_FAIL");
    }
    OpenerStandIn(const OpenerStandIn&) = delete;
    OpenerStandIn& operator=(const OpenerStandIn&) = delete;

    // The folder to put first on the PATH of a program started by other means.
    static QByteArray folder() { return CORVANE_SOURCE_DIR "/testpeers/opener"; }

    // A fresh start: no calls, no reports, nothing failing, the stand-in first on PATH.
    void clear()
    {
        QFile::remove(m_record);
        reports().clear();
        qunsetenv("FAKE_OPENER_FAIL");
        qputenv("PATH", folder() + ':' + m_path);
    }
    // These programs (blank-separated) end with exit code 3, as xdg-open with nothing to open it.
    void fail(const QByteArray& names) { qputenv("FAKE_OPENER_FAIL", names); }
    // No opener of any kind on PATH, until clear().
    void removeFromPath() { qputenv("PATH", "/nonexistent"); }

    // Each call it had: the name it was called by, then its arguments, separated by tabs.
    QStringList opened() const
    {
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // What the desktop shell reported.
    static QStringList& reports()
    {
        static QStringList kept;
        return kept;
    }

private:
    static void keepReport(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg && text.startsWith(QLatin1String("DesktopShell:")))
            reports() << text;
    }

    QString m_record;
    QByteArray m_path;
    QtMessageHandler m_previousHandler = nullptr;
};
