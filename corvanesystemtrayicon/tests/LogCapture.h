// Collects the lines the code under test logs, as "I text" or "E text" (severity letter, text).
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <glog/logging.h>

// Each instance receives glog's messages only while it lives: the constructor registers it as a
// sink and the destructor removes it.
class LogCapture final : public google::LogSink
{
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
              const char* message, size_t length) override
    {
        // The lock guards the list because glog calls send from whichever thread logs; the
        // severity name's first letter is kept, so "ERROR" becomes "E".
        QMutexLocker lock(&m_mutex);
        m_lines << QString::fromLatin1(google::GetLogSeverityName(severity)).left(1) + QLatin1Char(' ')
                + QString::fromUtf8(message, int(length));
    }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        // Returns a copy, so callers can read it while other threads go on logging.
        return m_lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
