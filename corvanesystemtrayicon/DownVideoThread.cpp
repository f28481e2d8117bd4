/*
 * Downloads the video on a worker thread in a local event loop. A 50 ms timer aborts the reply
 * once interruption is requested, so the destructor's wait is short. Only a status 200 without
 * error reaches the QSaveFile, whose commit replaces the target, and only then is sglDownSuccess
 * emitted.
 */
#include "DownVideoThread.h"

#include "ServiceUrl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <memory>

DownVideoThread::DownVideoThread(QObject* parent)
    : QThread(parent)
    , m_targetPath(defaultTargetPath())
{
}

DownVideoThread::~DownVideoThread()
{
    // The download ends on its own within the time-out; the thread is waited for before it goes.
    requestInterruption();
    wait();
}

QString DownVideoThread::defaultTargetPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/video/swgc.wmv");
}

void DownVideoThread::run()
{
    const QUrl url(m_url, QUrl::TolerantMode);
    if (!ServiceUrl::isWebUrl(url)) {
        qWarning() << "DownVideoThread: not an http or https address:" << url.toString(QUrl::RemoveUserInfo);
        return;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);
    // Declared after the manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The page going away asks the download to end rather than wait out the time-out.
    QTimer watch;
    // The worker sits inside loop.exec(), so the interruption request can only be noticed by
    // polling. Aborting makes the reply finish, which ends the loop.
    connect(&watch, &QTimer::timeout, reply.get(), [this, &reply] {
        if (isInterruptionRequested())
            reply->abort();
    });
    watch.start(kInterruptPollMs);
    if (!reply->isFinished())
        loop.exec();

    // An aborted or unanswered request has no status, so toInt() gives 0 and the download is
    // rejected.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        qWarning() << "DownVideoThread: download failed, status" << status << reply->errorString();
        return;
    }
    // The target's folder must already exist, or open fails and the run ends without a signal.
    QSaveFile out(m_targetPath);
    if (!out.open(QIODevice::WriteOnly))
        return;
    const QByteArray body = reply->readAll();
    if (out.write(body) != body.size() || !out.commit())
        return;
    emit sglDownSuccess();
}
