/*
 * Builds the walkthrough page around a muted, looping player fed by a download thread. The video
 * is wired to the player only once, by slotDownOver. That happens at construction or in
 * setVideoPath when the file already exists, or when the thread signals a finished download. Until
 * then, play and stop do nothing. The two tab buttons switch panels through slotBtnJudge, which
 * also starts or stops playback.
 */
#include "FullViewWgt.h"
#include "ui_FullViewWgt.h"

#include "DownVideoThread.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QMediaPlaylist>
#include <QUrl>

FullViewWgt::FullViewWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::FullViewWgtClass>())
    , m_player(new QMediaPlayer(this))
    , m_playlist(new QMediaPlaylist(this))
    , m_downThread(new DownVideoThread(this))
{
    ui->setupUi(this);
    // Starts from the thread's own target so the check below looks where the thread writes.
    m_videoPath = m_downThread->targetPath();

    connect(m_downThread, &DownVideoThread::sglDownSuccess, this, &FullViewWgt::slotDownOver);
    connect(ui->btnProInfo, &QPushButton::clicked, this, [this] { slotBtnJudge(kIntroTab); });
    connect(ui->btnTask, &QPushButton::clicked, this, [this] { slotBtnJudge(kTaskTab); });
    connect(ui->btnMore, &QPushButton::clicked, this, &FullViewWgt::slotBtnMore);
    connect(ui->btnMake, &QPushButton::clicked, this, &FullViewWgt::slotBtnMake);

    ui->wgtTask->hide();
    // A video left by an earlier download is used without downloading again.
    if (QFileInfo(m_videoPath).isFile())
        slotDownOver();
}

FullViewWgt::~FullViewWgt()
{
    m_player->stop();
}

void FullViewWgt::setTaskList(QVector<taskMessage>& tasks)
{
    ui->wgtTask->slotShowTask(tasks);
}

void FullViewWgt::adjustWidth()
{
    ui->wgtTask->adjustWidth();
}

void FullViewWgt::setVideoPath(const QString& path)
{
    m_videoPath = path;
    // Keeps the thread writing to the same file the player will open.
    m_downThread->setTargetPath(path);
    // Once the player is wired, a new path is not loaded into it, because m_videoReady stays true.
    if (!m_videoReady && QFileInfo(path).isFile())
        slotDownOver();
}

void FullViewWgt::slotDownVideo(QString videoUrl)
{
    // A download under way keeps its address; start() does nothing while it runs.
    if (m_downThread->isRunning())
        return;
    m_downThread->setUrl(videoUrl);
    m_downThread->start(QThread::InheritPriority);
}

void FullViewWgt::slotDownOver()
{
    // The player reopens the file it was given, so a fresh download shows without a reload.
    if (!m_videoReady) {
        // Guarded by m_videoReady so a second download signal does not add the file again; the
        // playlist holds one item, looped.
        m_playlist->addMedia(QUrl::fromLocalFile(m_videoPath));
        m_playlist->setPlaybackMode(QMediaPlaylist::CurrentItemInLoop);
        m_player->setPlaylist(m_playlist);
        m_player->setVideoOutput(ui->wgtVideo2);
        m_player->setVolume(0);
        m_videoReady = true;
    }
}

void FullViewWgt::slotPlayVideo()
{
    if (m_videoReady && m_player->state() != QMediaPlayer::PlayingState)
        m_player->play();
}

void FullViewWgt::slotStopVideo()
{
    if (m_videoReady && m_player->state() != QMediaPlayer::StoppedState)
        m_player->stop();
}

void FullViewWgt::slotBtnJudge(int idx)
{
    if (idx == kIntroTab) {
        ui->wgtVideo->show();
        ui->wgtJump->show();
        ui->wgtTask->hide();
        slotPlayVideo();
    } else if (idx == kTaskTab) {
        ui->wgtJump->hide();
        ui->wgtVideo->hide();
        ui->wgtTask->show();
        slotStopVideo();
    } else {
        // Any other index leaves the panels and the button checks unchanged.
        return;
    }
    ui->btnProInfo->setChecked(idx == kIntroTab);
    ui->btnTask->setChecked(idx == kTaskTab);
}

void FullViewWgt::slotBtnMake()
{
    ServiceUrl::openLink(Session::instance()->getYydhUrl());
}

void FullViewWgt::slotBtnMore()
{
    ServiceUrl::open(ServiceUrl().walkthroughHome());
}

void FullViewWgt::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
}
