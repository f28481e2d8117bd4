#pragma once

#include "CarouselImageWindow.h"
#include "CustomerWgt.h"
#include "LoginSynSet.h"
#include "UpdateNotifyWgt.h"
#include "taskMessage.h"

#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Ui {
class MainPageWgt;
}
struct TaskSplit;

// The window the user works in once logged in: a frameless window with the navigation column,
// the header and six pages of which one shows. The account session's task list, packing and
// upload phases and notices reach the pages through it.
class MainPageWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MainPageWgt)

public:
    explicit MainPageWgt(QWidget* parent = nullptr);
    ~MainPageWgt() override;

    // afterLogin also fetches the notices and advertisements, half a second later.
    void showMainWindow(bool afterLogin);
    // Every navigation button whose text differs from text goes back to normal.
    void markNavButton(QString text);
    // Started by showMainWindow; records where the window ended up.
    const QTimer& shownGeometryTimer() const { return geometryAfterShow; }

signals:
    void sglPosChange();
    void sglRenderTask(QVector<taskMessage>& vctRenderTask);
    void sglFinishedTask(QVector<taskMessage>& vctFinishedTask);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotMainBtnClose();
    void slotBtnMinSize();
    void slotBtnSetting();
    void slotBtnRander();
    void slotBtnFinished();
    void slotBtnToolBox();
    void slotBtnChangeVer();
    void slotBtnPrize();
    void slotBtnHelp();
    void slotBtnDeposit();
    void slotBtnMaxSize();
    void slotTaskAsset(QVector<taskMessage>& tsakAsset);
    void slotAddZipWgt(QString taskId, QString maxName, qlonglong curTime, int state, int progress);
    void slotUploadTask(QString TaskId, qlonglong fileSize, qlonglong createTime, int state, int progress);
    void slotTbtnCustomer();
    void slotJumpPage();
    void slotBalanceNotify();
    void slotShowSceneErrorMsg(QString errMsg);
    void slogShowInfomation(QString errMsg);
    void slotSetMsg(QString);
    void slotJumpRule();
    void slotShowAdvWgt();
    void slotBtnFullView();
    void slotShowErrorMsg(QString title, QString message, QString taskId);
    void slotShowUpdateWindow(QString updateMsg);

private:
    void applyTaskSplit(TaskSplit& split);
    void loadAdvertisements();
    void recordGeometry();
    void keepGeometryCopy();
    void fillGeometry(QRect& rect) const;
    void showOnly(QWidget* page);
    void centreCarousel();

    std::unique_ptr<Ui::MainPageWgt> ui;
    bool dragging = false;
    QPoint pressPos;
    CustomerWgt customerPanel;
    int finishedCount = 0;
    int seenFinishedCount = 0;
    bool firstTaskPush = true;
    QVector<LoginSynSet> notices;
    QVector<LoginSynSet> adverts;
    CarouselImageWindow carousel;
    bool advertClosed = false;
    UpdateNotifyWgt updateNotice;
    QTimer geometryAfterShow;

    // The session may ask for the geometry from any thread; only the GUI thread reads the window.
    mutable QMutex geometryLock;
    QRect geometryCopy;
};
