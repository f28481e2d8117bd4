#pragma once

#include "taskMessage.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Ui {
class FullViewWgtClass;
}
class DownVideoThread;
class QMediaPlayer;
class QMediaPlaylist;

// The walkthrough page: the tab "产品简介" plays the introduction video muted in a loop, with a
// link to the walkthrough site and to the walkthrough-making page; the tab "任务列表" shows the
// walkthrough task list.
class FullViewWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FullViewWgt)

public:
    static constexpr int kIntroTab = 1;
    static constexpr int kTaskTab = 2;

    explicit FullViewWgt(QWidget* parent = nullptr);
    ~FullViewWgt() override;

    void setTaskList(QVector<taskMessage>& tasks);
    void adjustWidth();

    // Where the video is kept and played from; the download thread writes it there. A video
    // already there is loaded at once.
    void setVideoPath(const QString& path);
    QString videoPath() const { return m_videoPath; }
    bool videoReady() const { return m_videoReady; }
    QMediaPlayer* player() const { return m_player; }
    QMediaPlaylist* playlist() const { return m_playlist; }
    DownVideoThread* downloader() const { return m_downThread; }

public slots:
    void slotPlayVideo();
    void slotStopVideo();
    void slotBtnMake();
    void slotBtnMore();
    void slotDownVideo(QString videoUrl);
    void slotDownOver();
    void slotBtnJudge(int idx);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::FullViewWgtClass> ui;
    QMediaPlayer* m_player = nullptr;
    QMediaPlaylist* m_playlist = nullptr;
    DownVideoThread* m_downThread = nullptr;
    QString m_videoPath;
    bool m_videoReady = false;
};
