#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

// Downloads the advertisement pictures, one after another, into the folder adv/ as adv_<i>.png,
// i being the address's place in the list. Answers that fail, are no http or https, or are no
// picture are left out, so one bad address never hides the others.
class DownLoadImageTherad final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(DownLoadImageTherad)

public:
    // A stalled server must not keep the loader, and with it every later load, busy for ever.
    static constexpr int kTransferTimeoutMs = 30000;

    struct Picture
    {
        int index = 0;   // place of the address in the list
        QString path;
    };

    explicit DownLoadImageTherad(QObject* parent = nullptr);
    // Stops and waits: a thread still running when its object goes aborts the program.
    ~DownLoadImageTherad() override;

    // Only while the thread is not running.
    void setUrls(const QStringList& list);
    // What the last run wrote; read once the thread has finished.
    QVector<Picture> pictures() const { return written; }
    // Ends the current download at once and waits for the thread; nothing is announced.
    void stop();

    // adv/ in the program folder, or in the user's cache folder when the program folder is not
    // writable.
    static QString pictureFolder();
    // The program folder pictureFolder() prefers; empty puts the application's own folder back.
    static void setProgramFolder(const QString& folder);

signals:
    // Every run that was not stopped ends with it, whatever it could fetch.
    void downSuccess();

protected:
    void run() override;

private:
    // urls is written before start and read only by the thread; written the other way round.
    QStringList urls;
    QVector<Picture> written;
};
