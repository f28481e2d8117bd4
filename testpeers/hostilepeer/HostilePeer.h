#pragma once
// Runs the hostile peer from a program whose own event loop serves the server under attack,
// and reads what the peer reports (one line per event, see main.cpp).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class HostilePeer final
{
public:
    explicit HostilePeer(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HOSTILEPEER), args);
    }

    ~HostilePeer() { finish(); }

    // Turns the event loop until `done` holds; false when the time ran out. Unlike QTest's
    // waits it never sleeps while events come, so a server that serves in passes runs at speed.
    template<typename Done>
    static bool waitUntil(Done done, int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        QTimer tick; // wakes the wait to look at `done` and the clock
        tick.start(10);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    QStringList lines()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_lines;
    }

    // How many lines so far start with `word` ("connected", "sent", "closed").
    int count(const QString &word)
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.startsWith(word) ? 1 : 0;
        return n;
    }

    bool waitFor(const QString &word, int times = 1)
    {
        return waitUntil([&] { return count(word) >= times || !running(); }) && count(word) >= times;
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Closing its standard input ends the peer and with it every connection it still holds.
    bool finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.closeWriteChannel();
        if (waitUntil([this] { return !running(); }, 30000))
            return true;
        m_process.kill();
        m_process.waitForFinished();
        return false;
    }

private:
    QProcess m_process;
    QStringList m_lines;
};
