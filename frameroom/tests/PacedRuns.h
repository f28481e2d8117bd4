#pragma once
// When a server carried out what peers whose owner is not named asked for, as the receiver of its
// signal saw it. A case starts once the last run has been over for a second, so that the next one
// asked for comes at once, and its runs are over once the server has none due.

#include "Crowd.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class PacedRuns final
{
public:
    PacedRuns() { m_clock.start(); }

    // From the receiver of the server's signal, while the server's action runs.
    void ran()
    {
        m_times.append(m_clock.elapsed());
        // Once the action is over, from the event loop.
        QMetaObject::invokeMethod(&m_context, [this] { m_lastOver = m_clock.elapsed(); }, Qt::QueuedConnection);
    }
    qint64 now() const { return m_clock.elapsed(); }
    int count() const { return m_times.size(); }

    // Turns the event loop until more than a second has passed since the last run was over: whole
    // milliseconds may each be short of the time by almost one.
    bool waitSecondOver()
    {
        return Crowd::turnUntil([this] {
            return m_times.isEmpty() || (m_lastOver >= m_times.last() && now() > m_lastOver + 1000);
        });
    }

    // Whether the runs from `first` on came a second apart at least (as read in whole
    // milliseconds), and the last of them no earlier than `after`.
    bool spacedAndLastAfter(int first, qint64 after) const
    {
        for (int i = first + 1; i < m_times.size(); ++i) {
            if (m_times.at(i) - m_times.at(i - 1) < 1000 - 1)
                return false;
        }
        return m_times.size() <= first || m_times.last() >= after;
    }

    QString describe(int first) const
    {
        QStringList times;
        for (int i = first; i < m_times.size(); ++i)
            times << QString::number(m_times.at(i));
        return QStringLiteral("runs at %1 ms").arg(times.join(QStringLiteral(", ")));
    }

private:
    QElapsedTimer m_clock;
    QList<qint64> m_times;
    qint64 m_lastOver = -1;
    QObject m_context;
};
