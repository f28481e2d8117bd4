#pragma once

#include <QString>
#include <QThread>

// Downloads the walkthrough introduction video into the program folder on a thread of its own.
// Only a complete answer with status 200 replaces the video, through a temporary file beside it,
// so a failed or refused download leaves the video that was there.
class DownVideoThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(DownVideoThread)

public:
    static constexpr int kTimeoutMs = 60000;
    static constexpr int kInterruptPollMs = 50;

    explicit DownVideoThread(QObject* parent = nullptr);
    // Ends a download under way and waits for the thread.
    ~DownVideoThread() override;

    // Both are read once when a download begins; change them only while none runs.
    void setUrl(const QString& url) { m_url = url; }
    // The program folder's "video/swgc.wmv" unless told otherwise; its folder is not created.
    void setTargetPath(const QString& path) { m_targetPath = path; }
    QString targetPath() const { return m_targetPath; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    static QString defaultTargetPath();

signals:
    // From the worker thread, once the new video is in place.
    void sglDownSuccess();

protected:
    void run() override;

private:
    QString m_url;
    QString m_targetPath;
    int m_timeoutMs = kTimeoutMs;
};
