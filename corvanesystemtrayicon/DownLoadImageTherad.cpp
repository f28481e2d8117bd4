/*
 * Downloads a list of advertisement pictures on a worker thread, one at a time, each in a local
 * event loop. pictureFolder picks the target folder, reading an override that setProgramFolder may
 * change from another thread under a lock. Each valid picture is saved atomically and recorded in
 * written. stop() interrupts and ends the loop, so an interrupted run returns without downSuccess.
 */
#include "DownLoadImageTherad.h"

#include "ServiceUrl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Guards the override, which the GUI thread may set while run() reads it through pictureFolder()
// on the worker.
QMutex programFolderLock;
QString programFolderOverride;

bool writableFolder(const QString& path)
{
    // mkpath also succeeds when the folder already exists; the writability check decides whether
    // the program folder is used.
    return QDir().mkpath(path) && QFileInfo(path).isWritable();
}

} // namespace

DownLoadImageTherad::DownLoadImageTherad(QObject* parent)
    : QThread(parent)
{
}

DownLoadImageTherad::~DownLoadImageTherad()
{
    stop();
}

void DownLoadImageTherad::setUrls(const QStringList& list)
{
    urls = list;
}

void DownLoadImageTherad::stop()
{
    // Set before quit(): once the event loop ends, run() sees the request at its next check and
    // aborts the reply instead of reading it.
    requestInterruption();
    // Also ends the event loop the download waits in.
    quit();
    wait();
}

void DownLoadImageTherad::setProgramFolder(const QString& folder)
{
    QMutexLocker lock(&programFolderLock);
    programFolderOverride = folder;
}

QString DownLoadImageTherad::pictureFolder()
{
    QString programFolder;
    {
        QMutexLocker lock(&programFolderLock);
        programFolder = programFolderOverride;
    }
    if (programFolder.isEmpty())
        programFolder = QCoreApplication::applicationDirPath();
    const QString inProgram = programFolder + QStringLiteral("/adv");
    if (writableFolder(inProgram))
        return inProgram;
    // The cache fallback is not checked here; run()'s mkpath catches a failure.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/adv");
}

void DownLoadImageTherad::run()
{
    // Cleared at every start, so pictures() reports only this run.
    written.clear();
    const QString folder = pictureFolder();
    if (!QDir().mkpath(folder)) {
        // Announced all the same, empty: the window waits for every run to end.
        qWarning().noquote() << "No folder for the advertisement pictures:" << folder;
        emit downSuccess();
        return;
    }

    QNetworkAccessManager manager;
    QEventLoop loop;
    // i counts every address, skipped or not, so the third address is always saved as adv_2.png
    // even when the first two fail.
    for (int i = 0; i < urls.size() && !isInterruptionRequested(); ++i) {
        const QUrl url(urls.at(i), QUrl::TolerantMode);
        if (!ServiceUrl::isWebUrl(url)) {
            qWarning().noquote() << "Advertisement picture skipped, not http or https:" << urls.at(i);
            continue;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(kTransferTimeoutMs);
        QNetworkReply* reply = manager.get(request);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply already finished has emitted finished before the connect, and exec() would then
        // wait for nothing.
        if (!reply->isFinished())
            loop.exec();
        // Stopped: the reply is aborted and freed, and downSuccess is not emitted.
        if (isInterruptionRequested()) {
            reply->abort();
            delete reply;
            return;
        }
        const QByteArray body = reply->readAll();
        const bool fetched = reply->error() == QNetworkReply::NoError;
        delete reply;
        // Any format QImage can decode is accepted, and the bytes are stored unchanged under the
        // .png name.
        if (!fetched || QImage::fromData(body).isNull()) {
            qWarning().noquote() << "Advertisement picture left out, not fetched or no picture:" << urls.at(i);
            continue;
        }

        // Written aside and renamed, so a picture on show is never read half-written.
        const QString path = folder + QStringLiteral("/adv_") + QString::number(i) + QStringLiteral(".png");
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
            qWarning().noquote() << "Advertisement picture not written:" << path << file.errorString();
            continue;
        }
        written.append({i, path});
    }
    // Set only when no stop was requested; a run stopped after the last download still stays
    // silent.
    if (!isInterruptionRequested())
        emit downSuccess();
}
