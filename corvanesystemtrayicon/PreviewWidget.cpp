/*
 * A single shared preview window, reached through open() and existing(), keeps part of its state
 * in file-scope variables. open() sets the task and calls startPreview. startPreview picks a
 * message by status and, for a rendering task, calls getPreviewInfo. That method downloads both
 * pictures and starts the one-second countdown, whose ticks end in another fetch or, once the task
 * is past rendering, in close. Closing stops the timer and removes the picture folder.
 */
#include "PreviewWidget.h"
#include "ui_PreviewWidget.h"

#include "ClientStartup.h"
#include "PreviewFolder.h"
#include "Session.h"

#include <QDebug>
#include <QFile>
#include <QMouseEvent>
#include <QQmlContext>
#include <QUrl>

namespace {

// One window exists, so these act as its state; the countdown carries over between openings.
int countdown = PreviewWidget::kCountdownStart;
// The drag of the frameless window: set on a left press, cleared on any release.
bool dragging = false;
QPoint dragOffset;
// Set by open(), cleared by the destructor.
PreviewWidget* theWindow = nullptr;

QString fileAddress(const QString& path)
{
    // A file: address the QML page can load.
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

PreviewWidget::PreviewWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PreviewWidget>())
    , m_folder(corvanePreviewDir)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    setWindowModality(Qt::ApplicationModal);

    ui->quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // The QML page reaches this widget as _widget and hears its signals through it.
    ui->quickWidget->rootContext()->setContextProperty(QStringLiteral("_widget"), this);
    ui->quickWidget->setSource(QUrl(QStringLiteral("qrc:/QML/Preview.qml")));

    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_timer, &QTimer::timeout, this, &PreviewWidget::slotCntTimer);
}

PreviewWidget::~PreviewWidget()
{
    // Only the window open() made clears the pointer, so open() builds a new one afterwards
    // instead of using a deleted one.
    if (theWindow == this)
        theWindow = nullptr;
}

PreviewWidget* PreviewWidget::existing()
{
    return theWindow;
}

PreviewWidget* PreviewWidget::open(const QString& orderNo, int status)
{
    if (!theWindow)
        theWindow = new PreviewWidget(nullptr);
    const QRect main = Session::instance()->getMainPageGeometry();
    // Centred on the main window: a main window at x 100 and 1200 wide with a window 600 wide
    // gives x 100 + 300 = 400.
    theWindow->move(main.x() + (main.width() - theWindow->width()) / 2,
                    main.y() + (main.height() - theWindow->height()) / 2);
    theWindow->setPreviewTask(orderNo, status);
    theWindow->startPreview();
    theWindow->show();
    return theWindow;
}

void PreviewWidget::setPreviewTask(const QString& taskId, int status)
{
    m_taskId = taskId;
    m_status = status;
}

void PreviewWidget::startPreview()
{
    emit clearForm();
    // The previous task's pictures go before anything is shown for this one.
    PreviewFolder::remove(m_folder);
    // kRendering is the one status that fetches; below it the task is still being dispatched,
    // above it finished, and neither of those calls getPreviewInfo.
    if (m_status < kRendering) {
        ui->lab_title->setText(QStringLiteral("实时预览任务详情（任务调度中）   %1").arg(m_taskId));
        emit showErrorMessage(QStringLiteral("任务还在调度中, 请稍后查看"));
    } else if (m_status > kRendering) {
        ui->lab_title->setText(QStringLiteral("实时预览任务详情（任务已完成）   %1").arg(m_taskId));
        emit showErrorMessage(QStringLiteral("任务已渲染完成, 无法预览"));
    } else {
        emit showErrorMessage(QStringLiteral("预览图下载中"));
        getPreviewInfo();
    }
}

void PreviewWidget::getPreviewInfo()
{
    qDebug() << "PreviewWidget::getPreviewInfo" << " ............";
    Session* session = Session::instance();
    QString previewUrl;
    QString progressUrl;
    // previewOnTime fills both download addresses for the task.
    session->previewOnTime(QString(m_taskId), previewUrl, progressUrl);

    // A folder that is not ours is not written into: the fetch counts as failed and the next
    // cycle tries again.
    const bool folderReady = PreviewFolder::prepare(m_folder);
    if (folderReady) {
        // Only the previous fetch's two files are removed; the folder itself stays.
        for (const QString& previous : {m_previewImagePath, m_progressImagePath}) {
            if (!previous.isEmpty())
                QFile::remove(previous);
        }
    }
    // Every fetch, even one with no ready folder, takes new numbered names, so the addresses
    // handed to the page differ from the last ones: fetch 3 writes previewImage_3.jpg and
    // progressImage_3.jpg.
    ++m_fetchNumber;
    m_previewImagePath = m_folder + QStringLiteral("/previewImage_%1.jpg").arg(m_fetchNumber);
    m_progressImagePath = m_folder + QStringLiteral("/progressImage_%1.jpg").arg(m_fetchNumber);

    if (folderReady) {
        session->qtDownloadFile(previewUrl, m_previewImagePath);
        session->qtDownloadFile(progressUrl, m_progressImagePath);
        // The page hears of new pictures only when both files are there.
        if (QFile::exists(m_previewImagePath) && QFile::exists(m_progressImagePath))
            emit needReflush(fileAddress(m_previewImagePath), fileAddress(m_progressImagePath));
    }
    // A running timer is left alone, so its tick is not reset.
    if (!m_timer.isActive())
        m_timer.start(m_tickMs);
}

void PreviewWidget::slotCntTimer()
{
    // The title shows the count before it drops: from 5 it reads 5, 4, 3, 2, 1, 0, and after the 0
    // the count is -1, so every sixth tick starts a new cycle.
    const int shown = countdown--;
    ui->lab_title->setText(QStringLiteral("实时预览任务详情（%1秒后自动刷新）    %2").arg(shown).arg(m_taskId));
    if (countdown != -1)
        return;
    countdown = kCountdownStart;
    // The status is asked again each cycle; a task past rendering closes the window, and closing
    // also stops the timer.
    if (Session::instance()->getTaskStataus(m_taskId) > kRendering)
        close();
    else
        getPreviewInfo();
}

void PreviewWidget::slotBtnClose()
{
    m_timer.stop();
    PreviewFolder::remove(m_folder);
}

bool PreviewWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        // The close button calls close(), which arrives here as a Close event, as does any other
        // way of closing; so every close stops the timer and removes the folder.
        slotBtnClose();
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragging = true;
            // The offset from the window's corner to the pointer, kept so that move() holds the
            // same point of the window under the pointer.
            dragOffset = mouse->globalPos() - pos();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        dragging = false;
        break;
    case QEvent::MouseMove:
        if (dragging && windowState() != Qt::WindowMaximized)
            move(static_cast<QMouseEvent*>(event)->globalPos() - dragOffset);
        break;
    default:
        break;
    }
    // Every event still goes on to QWidget, so these cases only watch it.
    return QWidget::event(event);
}
