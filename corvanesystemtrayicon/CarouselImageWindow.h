#pragma once

#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class CarouselImageWindowClass;
}
class DownLoadImageTherad;
class QButtonGroup;
class QPropertyAnimation;
class QPushButton;

// The advertisement carousel: an 800 x 500 window of its own that cross-fades from picture to
// picture every 3.5 s; a click opens the picture's link, the indicators and arrows switch by hand
// and the close button dismisses it. The pictures are downloaded in a thread of their own.
class CarouselImageWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CarouselImageWindow)

public:
    explicit CarouselImageWindow(QWidget* parent = nullptr);
    ~CarouselImageWindow() override;

    void clearUrls();
    void addImageUrl(QString url);
    void addLinkUrl(QString url);
    // Downloads the pictures of the addresses given since clearUrls; when the loader is still
    // busy with an earlier load, the new one follows as soon as it ends.
    void startDownload();
    void setImagePaths(const QStringList& paths);

    // What the window shows now, for those that place or check it.
    int pictureCount() const { return imagePaths.size(); }
    int currentPicture() const { return currentIndex; }
    // Switches to the next picture while the window shows; each switch fades for fadeMs().
    const QTimer& pictureTimer() const { return switchTimer; }
    int fadeMs() const;

signals:
    void sglShow();
    void sglIsClose();

public slots:
    void onImageChangeTimeout();
    void onImageSwitchExL();
    void onImageSwitchExR();
    void onImageSwitchButtonClicked(int buttonId);
    void slotAddAllImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startShow();
    void buildIndicators();
    void checkIndicator(int index);
    double imageOpacity() const;

    QStringList imagePaths;
    QTimer switchTimer;
    int currentIndex = 0;
    QPixmap currentPixmap;
    QPixmap nextPixmap;
    QPropertyAnimation* opacityAnimation = nullptr;
    QList<QPushButton*> indicatorButtons;
    std::unique_ptr<Ui::CarouselImageWindowClass> ui;
    QStringList linkUrls;
    QStringList imageUrls;
    DownLoadImageTherad* loader = nullptr;

    // The links of the pictures on show: linkUrls belongs to the load being prepared.
    QStringList shownLinks;
    std::unique_ptr<QButtonGroup> indicatorGroup;
    QWidget* indicatorRow = nullptr;
    bool loadUnderWay = false;
    bool reloadPending = false;
};
