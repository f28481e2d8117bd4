/*
 * One row of the task list. A filler (setRenderTask, setZipTask or setRecoveryTask) sets m_rowKind
 * and the labels, and setStatus, setProgress and setUploadTask update the row later. The row kind
 * decides the status wording, the open height of the detail panel and what a cancel does. The same
 * row can be filled again with a task of another kind, so each filler resets the labels and
 * visibility the others change. Actions go to Session::instance() and are written to the task
 * action log in the program folder.
 */
#include "RenderTaskWgt.h"
#include "ui_RenderTaskWgt.h"

#include "MessageBoxExCus.h"
#include "PreviewWidget.h"
#include "ProgramFolder.h"
#include "ResultMailReply.h"
#include "Session.h"
#include "TaskActionLog.h"
#include "UploadSpeed.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QIcon>
#include <QNetworkReply>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

// How long the copied tip stays after the order number is copied.
constexpr int kCopiedShownMs = 2000;
// How long a finished upload row stays before it hides itself.
constexpr int kUploadDoneShownMs = 2000;
// Length of the detail panel's open and close animation.
constexpr int kPanelAnimationMs = 300;
const char kArrowUp[] = ":/res/arrow_up.png";
const char kArrowDown[] = ":/res/arrow_down.png";

QString fromUtf8(const std::string& s)
{
    // The length is passed, so the whole string is taken, embedded zero bytes included.
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Shortest form, up to six significant digits.
QString shortest(double value)
{
    return QString::number(value, 'g', 6);
}

QString sizeText(qint64 bytes)
{
    // Bytes become MB in two steps: 5242880 bytes is 5120 KB and shows as 5.00 MB.
    const float kb = static_cast<float>(bytes) / 1024.0f;
    return QString::number(static_cast<double>(kb) / 1024.0, 'f', 2) + QStringLiteral(" MB");
}

bool chargesRunning(int state)
{
    // Relies on the numeric order of TaskState: every state from Rendering up to
    // ReturningResultsFailed counts as running, and so does the walkthrough conversion.
    return state == TaskState::WalkthroughConverting
        || (state >= TaskState::Rendering && state <= TaskState::ReturningResultsFailed);
}

} // namespace

RenderTaskWgt::RenderTaskWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::RenderTaskWgt>())
{
    ui->setupUi(this);
    // Packing and upload rows hide the box; their names stay in line with the other rows'.
    QSizePolicy boxPolicy = ui->cbx->sizePolicy();
    boxPolicy.setRetainSizeWhenHidden(true);
    ui->cbx->setSizePolicy(boxPolicy);
    // The charge, walkthrough, rescheduled and warning labels and the progress strip start hidden;
    // each filler shows what its kind needs.
    ui->labRCharge->hide();
    ui->labRealCharge->hide();
    ui->labDH->hide();
    ui->progressTask->setValue(0);
    ui->progressTask->setRange(0, 100);
    ui->labReScheduling->hide();
    ui->labUnusual->hide();
    ui->widget->hide();
    // Collapsed until the arrow opens the detail panel.
    setFixedHeight(kCollapsedHeight);

    connect(ui->btnShowWgt, &QPushButton::clicked, this, &RenderTaskWgt::slotBtnShowWgt);

    // The colour first, so that the resting style takes the padding of a button without icon.
    ui->tbtnOperator->buildStyleSheet(QColor(0x3E, 0x8E, 0xF7));
    ui->tbtnOperator->setButtonText(QStringLiteral("操作选项"));
    ui->tbtnOperator->setIconPath(QStringLiteral(":/res/operat.png"));
    ui->tbtnOperator->setHoverIconPath(QStringLiteral(":/res/operator_hover.png"));

    ui->tbtnPreView->buildStyleSheet(QColor(0x3E, 0x8E, 0xF7));
    ui->tbtnPreView->setButtonText(QStringLiteral("实时预览"));
    ui->tbtnPreView->setIconPath(QStringLiteral(":/res/preview.png"));
    ui->tbtnPreView->setHoverIconPath(QStringLiteral(":/res/priview_hover.png"));
    connect(ui->tbtnPreView, &QToolButton::clicked, this, &RenderTaskWgt::slotTbtnPreview);

    // Both cancel entries of the menu go to the same slot, which decides by row kind.
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnCancelTask, this, &RenderTaskWgt::slotCancelTask);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnCancelZipTask, this, &RenderTaskWgt::slotCancelTask);
    connect(ui->tbtnOperator, &ToolButtonEx::sglRecoveryTask, this, &RenderTaskWgt::slotTbtnRecovery);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnSendEmail, this, &RenderTaskWgt::slotBtnSendEmail);
    connect(ui->btnCopyOrder, &QPushButton::clicked, this, &RenderTaskWgt::slotBtnCopyOrder);
    // The address typed into the email box goes to slotSendEmail.
    connect(&m_emailInput, &EmailInputWgt::sglEmailText, this, &RenderTaskWgt::slotSendEmail);

    ui->labCopy->hide();
    ui->labReScheduling->setToolTip(QStringLiteral("3dmax渲染崩溃，重新调度服务器渲染，将重新开始计费计时"));
}

RenderTaskWgt::~RenderTaskWgt() = default;

QString RenderTaskWgt::dateText(qint64 msSinceEpoch)
{
    // The argument is in milliseconds; dividing by 1000 drops the fraction, so 1234567 ms shows as
    // second 1234 in local time.
    return QDateTime::fromSecsSinceEpoch(msSinceEpoch / 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void RenderTaskWgt::setArrow(bool up)
{
    // Up while the panel is open, down while it is closed.
    ui->btnShowWgt->setIcon(QIcon(QString::fromLatin1(up ? kArrowUp : kArrowDown)));
}

// ---- filling ----

void RenderTaskWgt::setRenderTask(taskMessage task, taskResultEntry entry)
{
    const QString date = dateText(task.createTime);
    // The order number comes in local 8-bit, unlike the UTF-8 names.
    const QString order = QString::fromLocal8Bit(entry.orderNo.data(), static_cast<int>(entry.orderNo.size()));
    const QString camera = QLatin1Char('(') + fromUtf8(entry.cameraName) + QLatin1Char(')');
    // Any state past Uploaded gets a busy bar, because a range of 0 to 0 makes QProgressBar show
    // activity instead of a value.
    const bool busy = task.state > TaskState::Uploaded;
    // A pool row that showed a packing task lost its check box; a result can be chosen again.
    if (task.state != TaskState::Packing && task.state != TaskState::Uploading) {
        ui->cbx->setEnabled(true);
        ui->cbx->show();
    }

    // A model conversion keeps the strip shown and has no preview. lab2 to lab4 get the conversion
    // captions, which the render branch sets back.
    if (entry.renderer == TaskType::ModelConversion) {
        ui->labDH->setVisible(entry.hasWalkthrough);
        ui->labRCharge->hide();
        ui->labRealCharge->hide();
        ui->btnShowWgt->setEnabled(true);
        ui->btnShowWgt->show();
        ui->tbtnOperator->setMenuEnabled(true);
        ui->tbtnOperator->setMenuType(1);
        ui->labOrder->setText(order);
        ui->labDate->setText(date);
        ui->labCamera->setText(camera);
        ui->labTaskName->setText(fromUtf8(task.taskName));
        m_rowKind = RenderRowKind::Conversion;
        ui->lab2->setText(QStringLiteral("输出版本"));
        ui->labRanderWay->setText(fromUtf8(entry.cameraName));
        ui->lab3->setText(QStringLiteral("文件大小"));
        ui->labThread->setText(sizeText(entry.fileSize));
        ui->lab4->setText(QStringLiteral("计费标准"));
        ui->labResolving->setText(QStringLiteral("2元/Gb/次"));
        if (busy) {
            ui->progressTask->setRange(0, 0);
            ui->labProgress->hide();
        }
        ui->tbtnPreView->hide();
        ui->widget->show();
        ui->labStatus->setText(statusText(task.state));
        // The conversion panel opens to its own height.
        setMaximumHeight(kConversionOpenHeight);
        return;
    }

    if (task.state == TaskState::Packing || task.state == TaskState::Uploading) {
        // Both packing and uploading arrive as a packing row at 0 %; later progress comes from
        // setProgress or setUploadTask.
        setZipTask(fromUtf8(task.taskId), fromUtf8(task.taskName), task.createTime, TaskState::Packing, 0);
        return;
    }

    // The running charge shows only from 0.15 up. A charge of 0.10 while rendering hides both
    // labels, and so does any charge once the task has left the running states.
    const bool showCharge = chargesRunning(task.state) && static_cast<double>(task.currentCharge) >= 0.15;
    ui->labRCharge->setVisible(showCharge);
    ui->labRealCharge->setVisible(showCharge);
    ui->labDH->setVisible(entry.hasWalkthrough);
    ui->labReScheduling->setVisible(task.rescheduled);
    ui->labRealCharge->setText(QString::number(static_cast<double>(task.currentCharge), 'f', 2));
    ui->btnShowWgt->setEnabled(true);
    // Keeps the arrow in step with the panel state left by earlier fillings of this row.
    setArrow(m_expanded);
    ui->btnShowWgt->show();
    m_rowKind = RenderRowKind::Render;
    ui->wgtMessage->show();
    ui->labCamera->show();
    ui->tbtnPreView->show();
    ui->widget->hide();
    ui->tbtnOperator->setMenuEnabled(true);
    ui->tbtnOperator->setMenuType(1);
    ui->labTaskName->setText(fromUtf8(task.taskName));
    ui->labCamera->setText(camera);
    ui->labDate->setText(date);
    if (busy) {
        ui->progressTask->setRange(0, 0);
        ui->labProgress->hide();
    } else {
        ui->progressTask->setRange(0, 100);
        ui->progressTask->setValue(20);
        ui->labProgress->setText(QStringLiteral("50"));
    }
    ui->labStatus->setText(statusText(task.state));
    // A conversion shown earlier in this pool row renamed them.
    ui->lab2->setText(QStringLiteral("渲染方式"));
    ui->lab3->setText(QStringLiteral("线程数"));
    ui->lab4->setText(QStringLiteral("分辨率"));

    // Only VRay and Corona fill the six renderer labels; any other renderer leaves what they
    // showed before.
    if (entry.renderer == TaskType::VRayRender) {
        ui->labRanderWay->setText(QStringLiteral("Vray"));
        ui->labCharges->setText(QStringLiteral("按渲染时长"));
        ui->lab6->setText(QStringLiteral("色彩通道"));
        ui->label_37->setText(QStringLiteral("AO图"));
        ui->label_25->setText(QStringLiteral("光子比例"));
        ui->labColorChannel->setText(entry.renderColorChannel ? QStringLiteral("渲染") : QStringLiteral("不渲染"));
        ui->labAO->setText(entry.renderAO ? QStringLiteral("渲染") : QStringLiteral("不渲染"));
        // Shortest form: a ratio of 0.5 shows as 0.5:1.
        ui->labLight->setText(shortest(static_cast<double>(entry.photonRatio)) + QStringLiteral(":1"));
    } else if (entry.renderer == TaskType::CoronaRender) {
        ui->labRanderWay->setText(QStringLiteral("Corona"));
        ui->labCharges->setText(QStringLiteral("按渲染时长"));
        ui->lab6->setText(QStringLiteral("渲染次数"));
        ui->label_37->setText(QStringLiteral("渲染时长"));
        ui->label_25->setText(QStringLiteral("噪点级别"));
        ui->labColorChannel->setText(QString::number(entry.coronaPasses));
        ui->labAO->setText(shortest(static_cast<double>(entry.coronaRenderTime)));
        ui->labLight->setText(shortest(static_cast<double>(entry.coronaNoiseLevel)));
    }
    // Width by height, such as 1920*1080.
    ui->labResolving->setText(QStringLiteral("%1*%2").arg(entry.width).arg(entry.height));
    ui->labFileSize->setText(sizeText(entry.fileSize));
    const QString savePath = fromUtf8(entry.savePath);
    ui->labSavePath->setText(savePath);
    ui->labSavePath->setToolTip(savePath);
    ui->labOrder->setText(order);
    // The thread count is scaled: 8 threads at a scale of 1.5 show as 12.
    const float threads = static_cast<float>(task.threadCount) * task.threadScale;
    ui->labThread->setText(shortest(static_cast<double>(threads)) + QStringLiteral(" 线程"));
}

QString RenderTaskWgt::stateText(int state, bool conversion)
{
    // An unknown state reads as dispatching, the same text as Dispatching; the conversion flag
    // changes only the environment and running texts.
    switch (state) {
    case TaskState::Dispatching: return QStringLiteral("调度中");
    case TaskState::Packing: return QStringLiteral("打包中");
    case TaskState::PackingFailed: return QStringLiteral("打包失败");
    case TaskState::PackedWaitingUpload: return QStringLiteral("打包完成，等待上传中");
    case TaskState::Uploading: return QStringLiteral("上传中");
    case TaskState::UploadFailed: return QStringLiteral("上传失败，请检查网络环境");
    case TaskState::Uploaded: return QStringLiteral("上传成功");
    case TaskState::DispatchStarted: return QStringLiteral("开始调度任务");
    case TaskState::PreparingEnvironment:
        return conversion ? QStringLiteral("版本转换环境准备中") : QStringLiteral("渲染环境准备中");
    case TaskState::DispatchFailed: return QStringLiteral("任务调度失败");
    case TaskState::Dispatched: return QStringLiteral("任务调度完成");
    case TaskState::CheckingFiles: return QStringLiteral("开始校验用户文件");
    case TaskState::FilesFaulty: return QStringLiteral("用户文件不完整或有异常");
    case TaskState::FilesChecked: return QStringLiteral("文件校验成功");
    case TaskState::UnpackingFiles: return QStringLiteral("开始解压用户文件");
    case TaskState::UnpackingFailed: return QStringLiteral("解压文件失败");
    case TaskState::Unpacked: return QStringLiteral("解压文件成功");
    case TaskState::Rendering: return conversion ? QStringLiteral("版本转换中") : QStringLiteral("渲染中");
    case TaskState::RenderedSaving: return QStringLiteral("渲染完成，开始保存结果");
    case TaskState::RenderFailedRetrying: return QStringLiteral("渲染失败，准备重试");
    case TaskState::ReturningResults: return QStringLiteral("渲染结果回传");
    case TaskState::ReturningResultsFailed: return QStringLiteral("回传渲染结果失败");
    case TaskState::WalkthroughConverting: return QStringLiteral("穹栖模型转换中");
    default: return QStringLiteral("调度中");
    }
}

QString RenderTaskWgt::statusText(int state)
{
    // Each status shown through here is remembered for the preview button, which passes it on to
    // PreviewWidget::open; setStatusText leaves it as it was.
    m_lastStatus = state;
    return stateText(state, m_rowKind == RenderRowKind::Conversion);
}

void RenderTaskWgt::setStatus(int state)
{
    ui->labStatus->setText(statusText(state));
    // repaint() draws at once instead of waiting for the event loop.
    repaint();
}

void RenderTaskWgt::setStatusText(QString text)
{
    ui->labStatus->setText(text);
}

// The strip of a packing, upload or recovery row: no details, no check box in use.
void RenderTaskWgt::showCollapsedStrip()
{
    // Hides the details and the charge and disables the check box and the arrow; each caller
    // decides whether the box also hides.
    ui->wgtMessage->hide();
    ui->labRCharge->hide();
    ui->labRealCharge->hide();
    ui->cbx->setEnabled(false);
    ui->btnShowWgt->setIcon(QIcon());
    ui->btnShowWgt->setEnabled(false);
    ui->wgtStatus->setFixedHeight(kCollapsedHeight);
}

void RenderTaskWgt::setZipTask(QString taskId, QString taskName, qint64 createTime, int state, int progress)
{
    // m_transferTaskId is the id the cancel slot sends for this row.
    m_timeStamp = createTime;
    m_transferTaskId = taskId;
    m_rowKind = RenderRowKind::Packing;
    showCollapsedStrip();
    // Hidden as well as disabled; the retained size keeps the names aligned with other rows.
    ui->cbx->hide();
    ui->tbtnOperator->setMenuEnabled(true);
    // Menu type 0 is for packing rows, 1 for result rows and 3 for recovery rows.
    ui->tbtnOperator->setMenuType(0);
    ui->labCamera->hide();
    ui->tbtnPreView->hide();
    ui->widget->show();
    ui->labProgress->show();
    ui->labTaskName->setText(taskName);
    ui->labDate->setText(dateText(createTime));
    // The given state only chooses the status text; the bar is not touched.
    ui->labStatus->setText(statusText(state));
    ui->labProgress->setText(QString::number(progress) + QLatin1Char('%'));
}

void RenderTaskWgt::setProgress(int progress)
{
    // At 100 the packing is done: the queued text replaces the status and the percent label hides,
    // though its text is still updated below.
    if (progress == 100) {
        ui->labStatus->setText(QStringLiteral("打包完成，上传排队中..."));
        ui->labProgress->hide();
    }
    // Marks the row as an upload, so a cancel from now on no longer removes the queued upload
    // task.
    m_rowKind = RenderRowKind::Upload;
    ui->progressTask->setValue(progress);
    ui->labProgress->setText(QString::number(progress) + QLatin1Char('%'));
    ui->progressTask->repaint();
}

void RenderTaskWgt::setUploadTask(QString taskId, qint64 fileSize, int state, int progress)
{
    // The first report only fixes the id and a start time; each later report measures from the one
    // before it.
    if (m_firstUpload) {
        m_transferTaskId = taskId;
        // The first report measures from 0 % two seconds ago.
        m_lastUploadTime = QDateTime::currentMSecsSinceEpoch() - 2000;
        m_firstUpload = false;
    }
    // A repeated percentage is dropped unless it is 100, so the finishing steps always run.
    if (progress == m_lastProgress && progress != 100)
        return;

    m_sizeKB = fileSize / 1024;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The speed comes from the file size, the change in percentage since the last shown report and
    // the time since that report.
    const QString speed = UploadSpeed::text(fileSize, m_lastProgress, progress, now - m_lastUploadTime,
                                            QDateTime::currentMSecsSinceEpoch());
    ui->progressTask->setValue(progress);
    ui->labStatus->setText(statusText(state) + QStringLiteral("  ") + speed);
    ui->labProgress->setText(QString::number(progress) + QLatin1Char('%'));
    ui->labProgress->show();
    m_lastUploadTime = now;
    m_lastProgress = progress;

    // Past 95 % the operator button is disabled.
    if (progress > 95)
        ui->tbtnOperator->setEnabled(false);
    if (progress == 100) {
        ui->labProgress->hide();
        ui->labStatus->setText(QStringLiteral("上传完成，云端杀毒中..."));
        // The finished row hides itself two seconds later.
        QTimer::singleShot(kUploadDoneShownMs, this, &QWidget::hide);
    }
    m_sizeKB = 0;
    // -100 is the failure report. The first one gets past the repeat check, and any further -100
    // is dropped there.
    if (progress == -100) {
        ui->labStatus->setText(QStringLiteral("<font color=\"red\">上传失败</font>"));
        // "-100%" would only confuse beside the failure.
        ui->labProgress->hide();
    }
}

void RenderTaskWgt::setRecoveryTask(QString taskName, QString taskId, qint64 timeStamp)
{
    // The recovery id is the one the resume and cancel slots send.
    m_rowKind = RenderRowKind::Recovery;
    m_recoveryTaskId = taskId;
    showCollapsedStrip();
    ui->tbtnOperator->setMenuType(3);
    ui->tbtnOperator->setMenuEnabled(true);
    ui->labCamera->hide();
    ui->tbtnPreView->hide();
    ui->widget->show();
    ui->labTaskName->setText(taskName);
    ui->labStatus->setText(QStringLiteral("上传中断，请尝试重传"));
    ui->labDate->setText(dateText(timeStamp));
    ui->labProgress->hide();
    ui->progressTask->setRange(0, 100);
    // A full bar with no percentage marks an interrupted upload.
    ui->progressTask->setValue(100);
}

// ---- accessors ----

bool RenderTaskWgt::isChecked() const
{
    return ui->cbx->isChecked();
}

void RenderTaskWgt::check()
{
    ui->cbx->setChecked(true);
}

void RenderTaskWgt::uncheck()
{
    ui->cbx->setChecked(false);
}

void RenderTaskWgt::clearMinimumWidth()
{
    setMinimumWidth(0);
}

QString RenderTaskWgt::orderNo() const
{
    // The order number is read back from its label, so it is the one the last render or conversion
    // filling set.
    return ui->labOrder->text();
}

// ---- detail panel ----

void RenderTaskWgt::slotBtnShowWgt()
{
    // The open height follows the kind of row at the time of the click.
    const int openHeight = m_rowKind == RenderRowKind::Conversion ? kConversionOpenHeight : kOpenHeight;
    const QRect collapsed(pos(), QSize(width(), kCollapsedHeight));
    const QRect open(pos(), QSize(width(), openHeight));
    // Parented to the row and deleted when it stops.
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(kPanelAnimationMs);
    // The flag and arrow flip before the animation runs, so a second click midway starts the
    // opposite animation at once.
    if (!m_expanded) {
        setArrow(true);
        m_expanded = true;
        animation->setStartValue(collapsed);
        animation->setEndValue(open);
    } else {
        m_expanded = false;
        setArrow(false);
        animation->setStartValue(open);
        animation->setEndValue(collapsed);
    }
    // Each step's height goes through showDialog, because the row's fixed height would otherwise
    // hold the layout at the old size.
    connect(animation, &QPropertyAnimation::valueChanged, this, &RenderTaskWgt::showDialog);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Emitted as the animation starts, not when it ends.
    emit sglShowWidget();
}

void RenderTaskWgt::showDialog(QVariant value)
{
    // Only the height of the animated rectangle is used; position and width stay as the layout
    // sets them.
    setFixedHeight(value.toRect().height());
}

// ---- actions ----

void RenderTaskWgt::slotCancelTask()
{
    // The log is opened for every cancel, and each branch records its own id with the row kind.
    TaskActionLog log(ProgramFolder::path());
    log.open();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Session* session = Session::instance();

    // While a recovery is under way, its transfer is cancelled and the recovery record removed,
    // whatever kind the row shows.
    if (m_resuming) {
        session->writeClientLog(QStringLiteral("Cancel update recovery task"));
        session->cancelZipOrUploadTask(m_transferTaskId.toStdString());
        session->removeRocoveryTask(m_recoveryTaskId);
        emit sglEraserZipTask(m_transferTaskId);
        log.writeCancel(now, m_transferTaskId, m_rowKind);
        hide();
        return;
    }
    switch (m_rowKind) {
    case RenderRowKind::Packing:
    case RenderRowKind::Upload:
        session->writeClientLog(m_rowKind == RenderRowKind::Packing ? QStringLiteral("Cancel zip task")
                                                                     : QStringLiteral("Cancel upload task"));
        session->cancelZipOrUploadTask(m_transferTaskId.toStdString());
        // Packing and upload rows are both taken off the upload queue.
        session->removeUploadTaskQueue(m_transferTaskId.toStdString());
        // Before its first progress report the job is still only queued for upload.
        if (m_rowKind == RenderRowKind::Packing)
            session->removeUploadTask(m_transferTaskId);
        emit sglEraserZipTask(m_transferTaskId);
        log.writeCancel(now, m_transferTaskId, m_rowKind);
        hide();
        return;
    // A recovery row that was never resumed only has its record removed.
    case RenderRowKind::Recovery:
        session->writeClientLog(QStringLiteral("Remove recovery task"));
        session->removeRocoveryTask(m_recoveryTaskId);
        emit sglCancelRecoveryTask(m_recoveryTaskId);
        log.writeCancel(now, m_recoveryTaskId, m_rowKind);
        hide();
        return;
    default:
        break;
    }

    // The question box waits in its own event loop, during which the row can be deleted; the
    // pointer tells afterwards.
    QPointer<RenderTaskWgt> self(this);
    const bool confirmed = MessageBoxExCus::showQuestion(
        QStringLiteral("确认取消吗？"),
        QStringLiteral("取消任务仍然会按照当前已渲染的时间产生计费。VR渲染器取消结果默认保存为tif格式，将不会渲染通道图；"
                       "CR渲染器取消将会正常降噪，稍等即可下载渲染完成的正常结果。"));
    if (!confirmed || !self)
        return;
    // The order number as it stood when the user asked; the row stays until the next list.
    const QString order = orderNo();
    // A render or conversion is cancelled by order number, and the row stays shown.
    session->SessionCancelTask({order.toStdString()});
    log.writeCancel(now, order, m_rowKind);
}

void RenderTaskWgt::slotTbtnRecovery()
{
    {
        // The log goes out of scope before the resume starts.
        TaskActionLog log(ProgramFolder::path());
        log.open();
        // Every press is logged, a repeated one too.
        log.writeResume(QDateTime::currentSecsSinceEpoch(), m_recoveryTaskId);
    }
    // Only the first press starts the resume; m_resuming also sends a later cancel down the
    // recovery branch.
    if (m_resuming)
        return;
    ui->labProgress->show();
    ui->labStatus->show();
    m_resuming = true;
    ui->labStatus->setText(QStringLiteral("上传中"));
    Session::instance()->recoveryTask(m_recoveryTaskId);
}

void RenderTaskWgt::slotRecoveryTask(QString taskId, int err)
{
    // Replies for other rows' tasks are ignored.
    if (taskId != m_recoveryTaskId)
        return;
    // An err of 1 only hides the row. Any other value on a shown row tells the user, drops the
    // task from the page and the session, then hides the row.
    if (err != 1 && !isHidden()) {
        QPointer<RenderTaskWgt> self(this);
        MessageBoxExCus::showInfo(QStringLiteral("任务提示"), QStringLiteral("当前任务已经无法恢复,请在3Dmax中重新提交"));
        // The page may have dropped the row while the box was up.
        if (!self)
            return;
        emit sglCancelRecoveryTask(taskId);
        Session::instance()->removeRocoveryTask(taskId);
    }
    hide();
}

void RenderTaskWgt::slotTbtnPreview()
{
    // The status last passed through statusText decides what the preview window shows.
    PreviewWidget::open(orderNo(), m_lastStatus);
}

void RenderTaskWgt::slotBtnCopyOrder()
{
    QApplication::clipboard()->setText(orderNo());
    ui->labCopy->show();
    // The timer belongs to the label, so it does not fire after the label is gone.
    QTimer::singleShot(kCopiedShownMs, ui->labCopy, &QWidget::hide);
}

void RenderTaskWgt::slotBtnSendEmail()
{
    // The email box starts empty each time.
    m_emailInput.clearEmail();
    m_emailInput.show();
    ui->tbtnOperator->slotReturnBack();
}

void RenderTaskWgt::slotSendEmail(QString email)
{
    // The reply comes back to requestFinished, which tells the user how the send went.
    ResultMailReply::send(this, {orderNo()}, email, QStringLiteral("发送邮箱"),
                          [this](QNetworkReply* reply) { requestFinished(reply); });
    // The box hides as soon as the request is sent, before any reply.
    m_emailInput.hide();
}

void RenderTaskWgt::requestFinished(QNetworkReply* reply)
{
    ResultMailReply::tellUser(reply, QStringLiteral("发送邮箱"));
}
