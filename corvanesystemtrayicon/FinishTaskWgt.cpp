/*
 * Shows one finished result in a collapsible row and carries out the actions on it. setTaskData
 * picks a filling by renderer: model conversions get a short layout (result kind 0) and everything
 * else gets the full cost and renderer lines (kind 1). Both fillings end with the status flag and
 * the real-cost lines. Every action reads the order number back from labOrder, so before the first
 * filling the actions work on an empty number. A download is followed through Session's progress
 * signal, and at 100 the row also follows the unpack signal until unpacking ends or fails; mail
 * goes through the owned EmailInputWgt, then ResultMailRequest, and ends in postFinished.
 */
#include "FinishTaskWgt.h"
#include "ui_FinishTaskWgt.h"

#include "FinishedTaskFormat.h"
#include "MessageBoxExCus.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

const QRgb kButtonBlue = 0x3E8EF7;
const QRgb kDownloadedColor = 0x0BB2D4;
const QRgb kForcedEndColor = 0xFF4C52;
const int kExpandMs = 300;
const int kCopyMarkMs = 2000;

// These are UTF-8 bytes, which is why every use decodes them with QString::fromUtf8.
const char kMailTitle[] = "发送邮箱";

QString utf8(const std::string& text)
{
    // Passing the size decodes the whole string, including any bytes after an embedded NUL.
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Shared look of the download, operation and walkthrough buttons: blue text at font size 12 on
// white, left padding 10, and a separate icon for hover.
ButtonStyle actionStyle(const QString& text, const char* icon, const char* hoverIcon)
{
    ButtonStyle style;
    style.text = text;
    style.color = QColor(kButtonBlue);
    style.iconPath = QLatin1String(icon);
    style.hoverIconPath = QLatin1String(hoverIcon);
    style.fontSize = 12;
    style.backColor = 0xFFFFFF;
    style.paddingLeft = 10;
    return style;
}

} // namespace

FinishTaskWgt::FinishTaskWgt(QWidget* parent, bool flag)
    : QWidget(parent)
    , ui(std::make_unique<Ui::FinishTaskWgt>())
    , m_flag(flag)
{
    ui->setupUi(this);

    // Optional marks start hidden; the fillings and actions reveal them when they apply.
    ui->labActivity->hide();
    ui->labExFlag->hide();
    ui->labCopySuccess->hide();
    ui->wgtDownload->hide();
    // The range is a percentage, matching the 0 to 100 values of the download and unpack reports
    // and their val == 100 checks.
    ui->progressBar->setRange(0, 100);
    ui->labErrMsg->hide();

    ui->tbtnDownload->setTextAndIcon(actionStyle(QStringLiteral("立即下载"), ":/res/download.png", ":/res/download_hover.png"));
    ui->tbtnOperator->setTextAndIcon(actionStyle(QStringLiteral("操作选项"), ":/res/operat.png", ":/res/operator_hover.png"));
    ui->tbtnOperator->setMenuEnabled(true);
    // Type 2 is what each filling resets to unless a walkthrough is offered, in which case
    // enableWalkthroughMenu sets 4.
    ui->tbtnOperator->setMenuType(2);

    // The prompt is a member constructed without a parent, so it shows as its own top-level modal
    // window and is destroyed with the row.
    connect(&m_emailInput, &EmailInputWgt::sglEmailText, this, &FinishTaskWgt::slotSendEmail);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnOpenDir, this, &FinishTaskWgt::slotActOpenDir);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnSendEmail, this, &FinishTaskWgt::slotAactSendEmail);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnBrowser, this, &FinishTaskWgt::slotActBroswer);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnSourceFile, this, &FinishTaskWgt::slotActSourceFile);
    connect(ui->tbtnOperator, &ToolButtonEx::sglBtnDeleteTask, this, &FinishTaskWgt::slotActDeleteTask);
    connect(ui->tbtnOperator, &ToolButtonEx::sglJumpToAnimation, this, &FinishTaskWgt::slotJumpToAnimation);
    // setWalkthroughMode removes this connection and the progress one below.
    connect(ui->tbtnDownload, &QToolButton::clicked, this, &FinishTaskWgt::slotTbtnDownload);
    connect(ui->btnShowWgt, &QPushButton::clicked, this, &FinishTaskWgt::slotBtnShowWgt);
    connect(ui->btnCopyTaskId, &QPushButton::clicked, this, &FinishTaskWgt::slotBtnCopyTaskId);
    // Every row hears every report and keeps those of its own order number.
    connect(Session::instance(), &Session::sglDownloadProVal, this, &FinishTaskWgt::slotDownLoadPro);
    // Both buttons open the price page: btnOpenUrl sits with the VRay lines and btnOpenUrl2 with
    // the Corona lines.
    connect(ui->btnOpenUrl2, &QPushButton::clicked, this, &FinishTaskWgt::slotJumpPriceUrl);
    connect(ui->btnOpenUrl, &QPushButton::clicked, this, &FinishTaskWgt::slotJumpPriceUrl);

    // Only the Corona lines show btnOpenUrl2.
    ui->btnOpenUrl2->hide();
}

FinishTaskWgt::~FinishTaskWgt() = default;

QString FinishTaskWgt::stateText(int state)
{
    return FinishedTaskFormat::stateText(state);
}

QRgb FinishTaskWgt::stateColor(int state)
{
    return FinishedTaskFormat::stateColor(state);
}

// ---- filling ----

void FinishTaskWgt::setTaskData(const taskMessage& task, const taskResultEntry& entry)
{
    // The type is recorded before the branch, so taskType() follows every filling of either kind.
    m_taskType = task.taskType;
    ui->labActivity->setVisible(entry.inActivity);
    // Rows are reused, so the forced-end note is hidden first; fillStatusFlag shows it again only
    // for a forced end.
    ui->labErrMsg->hide();
    // Every renderer other than ModelConversion takes the rendered layout. fillRendererLines then
    // rewrites the renderer lines only for VRay and Corona.
    if (entry.renderer == ModelConversion)
        fillConversion(task, entry);
    else
        fillRendered(task, entry);
    // The real-cost lines are filled for both kinds.
    fillRealCost(task);
}

void FinishTaskWgt::fillConversion(const taskMessage& task, const taskResultEntry& entry)
{
    using namespace FinishedTaskFormat;
    ui->labExFlag->hide();
    ui->tbtnOperator->setMenuType(2);
    ui->labDH->hide();
    if (entry.hasDiscount)
        ui->labExFlag->show();
    // Kind 0 makes slotBtnShowWgt expand to kConversionExpandedHeight (200) instead of 390.
    setResultKind(0);

    // The order number is decoded with the local 8-bit codec, unlike the UTF-8 texts. The decoded
    // value becomes the row's key in labOrder.
    const QString orderNo = QString::fromLocal8Bit(entry.orderNo.c_str());
    ui->labCamera->setText(QLatin1Char('(') + utf8(entry.cameraName) + QLatin1Char(')'));
    ui->labTaskName->setText(utf8(task.taskName));
    ui->labDate->setText(date(task.createTime));
    ui->labOrder->setText(orderNo);
    ui->lab4->setText(QStringLiteral("输出版本"));
    // The discount-description label is reused to show the camera name under the "输出版本" caption
    // set just above.
    ui->labVipDiscountDesc->setText(utf8(entry.cameraName));
    ui->labPrice->setText(money(entry.price));
    ui->lab3->setText(QStringLiteral("文件大小"));
    // The ticket label is reused for the file size under the "文件大小" caption.
    ui->labTicketInfo->setText(fileSize(entry.fileSize));
    // These are cleared rather than hidden; fillRendered shows them again with new texts.
    ui->lab5->clear();
    ui->lab6->clear();
    ui->labPreferential->clear();
    ui->labTotal->clear();
    m_downloadUrl = utf8(entry.downloadUrl);
    // Cash spent is the task's cost balance, since conversions have no discount lines.
    ui->labCash->setText(money(task.costBalance));
    ui->labUseTime->setText(QStringLiteral("用时") + duration(task.renderSeconds));
    fillStatusFlag(task, orderNo);
}

void FinishTaskWgt::fillRendered(const taskMessage& task, const taskResultEntry& entry)
{
    using namespace FinishedTaskFormat;
    ui->lab4->setText(QStringLiteral("会员折扣"));
    ui->lab3->setText(QStringLiteral("优惠|活动"));
    ui->lab5->setText(QStringLiteral("优惠金额"));
    ui->lab6->setText(QStringLiteral("消耗余额"));
    // Shown again in case a page hid them; the conversion filling only clears them.
    for (QWidget* w : {static_cast<QWidget*>(ui->lab4), static_cast<QWidget*>(ui->lab5), static_cast<QWidget*>(ui->lab6),
                       static_cast<QWidget*>(ui->labVipDiscountDesc), static_cast<QWidget*>(ui->labPreferential),
                       static_cast<QWidget*>(ui->labTotal)})
        w->show();
    setResultKind(1);

    // A walkthrough entry needs both the result's flag and no suppression. Nothing in this file
    // resets m_walkthroughSuppressed, so suppression lasts for the row's life.
    if (entry.hasWalkthrough && !m_walkthroughSuppressed) {
        enableWalkthroughMenu();
        ui->labDH->show();
    } else {
        ui->tbtnOperator->setMenuType(2);
        ui->labDH->hide();
    }

    ui->labPrice->setText(money(entry.price));
    // With a discount, a price of 10 and a paid price of 8 show 2 as the saving and 8 as both
    // total and cash. Without a discount, cash is the task's cost balance.
    if (entry.hasDiscount) {
        ui->labExFlag->show();
        ui->labTicketInfo->setText(utf8(entry.ticketInfo));
        ui->labVipDiscountDesc->setText(utf8(entry.vipDiscountDesc));
        ui->labPreferential->setText(money(entry.price - entry.paidPrice));
        ui->labTotal->setText(money(entry.paidPrice));
        ui->labCash->setText(money(entry.paidPrice));
    } else {
        ui->labExFlag->hide();
        ui->labTicketInfo->setText(QStringLiteral("无"));
        ui->labVipDiscountDesc->setText(QStringLiteral("——"));
        ui->labPreferential->setText(QStringLiteral("——"));
        ui->labTotal->setText(QStringLiteral("按原价计算"));
        ui->labCash->setText(money(task.costBalance));
    }

    const QString orderNo = QString::fromLocal8Bit(entry.orderNo.c_str());
    const QString used = duration(task.renderSeconds);
    m_downloadUrl = utf8(entry.downloadUrl);
    ui->labUseTime->setText(QStringLiteral("用时") + used);
    fillStatusFlag(task, orderNo);
    ui->labTaskName->setText(utf8(task.taskName));
    ui->labCamera->setText(QLatin1Char('(') + utf8(entry.cameraName) + QLatin1Char(')'));
    ui->labDate->setText(date(task.createTime));

    // The same duration text is shown in the renderer lines, where an empty duration becomes "——".
    fillRendererLines(entry, used);

    // Shown as width*height, for example "1920*1080".
    ui->labResolving->setText(QString::number(entry.width) + QLatin1Char('*') + QString::number(entry.height));
    ui->labFileSize->setText(fileSize(entry.fileSize));
    ui->labSavePath->setText(utf8(entry.savePath));
    ui->labSavePath->setToolTip(utf8(entry.savePath));
    ui->labOrder->setText(orderNo);
    ui->labThread->setText(threads(task.threadCount, task.threadScale));
}

void FinishTaskWgt::fillRendererLines(const taskResultEntry& entry, const QString& duration)
{
    using namespace FinishedTaskFormat;
    const QString shownDuration = duration.isEmpty() ? QStringLiteral("——") : duration;
    const QString rendered = QStringLiteral("渲染");
    const QString notRendered = QStringLiteral("不渲染");
    // The same four label pairs carry different lines per renderer. For VRay, a photon ratio of 2
    // shows sixDigits(2) followed by ":1". For any other renderer these lines keep whatever the
    // row last showed.
    if (entry.renderer == VRayRender) {
        ui->labRenderWay->setText(QStringLiteral("Vray"));
        ui->label_24->setText(QStringLiteral("色彩通道"));
        ui->labColorChannel->setText(entry.renderColorChannel ? rendered : notRendered);
        ui->label_7->setText(QStringLiteral("AO图"));
        ui->labAO->setText(entry.renderAO ? rendered : notRendered);
        ui->label_8->setText(QStringLiteral("光子比例"));
        ui->labLight->setText(sixDigits(double(entry.photonRatio)) + QStringLiteral(":1"));
        ui->label_18->setText(QStringLiteral("渲染时长"));
        ui->labRenderTime->setText(shownDuration);
        ui->labRenderTime->show();
        ui->btnOpenUrl2->hide();
        ui->label_23->show();
        ui->btnOpenUrl->show();
        // VRay keeps labRenderTime, one line more than Corona, hence 291 here against 262 below.
        ui->widget_8->setFixedHeight(291);
    } else if (entry.renderer == CoronaRender) {
        ui->labRenderWay->setText(QStringLiteral("Corona"));
        ui->label_24->setText(QStringLiteral("渲染次数"));
        ui->labColorChannel->setText(QString::number(entry.coronaPasses));
        ui->label_7->setText(QStringLiteral("噪点级别"));
        ui->labAO->setText(sixDigits(double(entry.coronaNoiseLevel)));
        ui->label_8->setText(QStringLiteral("渲染时长"));
        ui->labLight->setText(shownDuration);
        // The billing-rule line has no value label; btnOpenUrl2, shown here, links to the price
        // page instead.
        ui->label_18->setText(QStringLiteral("计费规则"));
        ui->labRenderTime->hide();
        ui->btnOpenUrl2->show();
        ui->label_23->hide();
        ui->btnOpenUrl->hide();
        ui->widget_8->setFixedHeight(262);
    }
}

void FinishTaskWgt::fillStatusFlag(const taskMessage& task, const QString& orderNo)
{
    // Looks the order up in the download history by order number alone, with the other two
    // arguments empty.
    const bool downloaded = Session::instance()->getDownloadHistory(orderNo, QString(), QString());
    // Precedence is forced end, then downloaded, then the task's state. When both stop flags are
    // set, the arrears text wins because it is written second.
    if (task.timeoutStopped || task.arrearsStopped) {
        if (task.timeoutStopped)
            ui->labErrMsg->setText(QStringLiteral("（超时强制结束）"));
        if (task.arrearsStopped)
            ui->labErrMsg->setText(QStringLiteral("（欠费强制结束）"));
        ui->labErrMsg->show();
        setFlag(kForcedEndColor, QStringLiteral("异常"));
    } else if (downloaded) {
        setFlag(kDownloadedColor, QStringLiteral("已下载"));
    } else {
        setFlag(stateColor(task.state), stateText(task.state));
    }
}

void FinishTaskWgt::fillRealCost(const taskMessage& task)
{
    if (Session::instance()->needShowRealCost()) {
        // The shown cost is capped at the cost balance: a real cost of 12 with a balance of 10
        // shows 10.
        const float cost = task.realCost > task.costBalance ? task.costBalance : task.realCost;
        const QString shown = FinishedTaskFormat::money(cost);
        ui->labRealCostSub->setText(shown);
        ui->label_4->setText(QStringLiteral("实际成本"));
        ui->label_5->setText(QStringLiteral("充值赠送折算后，所得实际消费"));
        // The same amount appears twice: on its own in labRealCostSub and in brackets in
        // labRealCost.
        ui->labRealCost->setText(QStringLiteral("（实际成本：%1）").arg(shown));
    } else {
        // When real cost is not to be shown, all four labels are cleared so a reused row shows
        // none of them.
        ui->label_4->clear();
        ui->label_5->clear();
        ui->labRealCostSub->clear();
        ui->labRealCost->clear();
    }
}

void FinishTaskWgt::setFlag(QRgb color, const QString& text)
{
    ui->statusFlagWgt->setColor(color);
    ui->statusFlagWgt->setText(text);
    // Asks for a repaint once both the colour and the text have changed.
    ui->statusFlagWgt->update();
}

void FinishTaskWgt::enableWalkthroughMenu()
{
    ui->tbtnOperator->setMenuType(4);
}

void FinishTaskWgt::setWalkthroughMode()
{
    ui->tbtnDownload->hide();
    // The hidden button and the progress reports are cut off, and nothing in this file connects
    // them again, so a reused row stays in walkthrough mode.
    disconnect(ui->tbtnDownload, &QToolButton::clicked, this, &FinishTaskWgt::slotTbtnDownload);
    disconnect(Session::instance(), &Session::sglDownloadProVal, this, &FinishTaskWgt::slotDownLoadPro);
    ui->tbtnOperator->setTextAndIcon(actionStyle(QStringLiteral("制作穹栖"), ":/res/operat.png", ":/res/operator_hover.png"));
    ui->tbtnOperator->setFixedWidth(116);
    // With its menu disabled, the button's own click opens the walkthrough page.
    ui->tbtnOperator->setMenuEnabled(false);
    ui->tbtnOperator->setMenuType(2);
    // UniqueConnection keeps repeated calls on a reused row from opening the page more than once
    // per click.
    connect(ui->tbtnOperator, &QToolButton::clicked, this, &FinishTaskWgt::slotMakeAnimation, Qt::UniqueConnection);
}

// ---- what the pages read and set ----

bool FinishTaskWgt::isChecked() const
{
    const bool checked = ui->statusFlagWgt->isChecked();
    qDebug() << "FinishTaskWgt::isChecked" << checked;
    return checked;
}

void FinishTaskWgt::setChecked(bool checked)
{
    ui->statusFlagWgt->setChecked(checked);
}

void FinishTaskWgt::clearChecked()
{
    ui->statusFlagWgt->setChecked(false);
}

QString FinishTaskWgt::orderNumber() const
{
    // Reads the label, so the value is empty before the first filling and changes as soon as the
    // row is refilled.
    return ui->labOrder->text();
}

QString FinishTaskWgt::shownTaskName() const
{
    return ui->labTaskName->text();
}

// ---- actions ----

void FinishTaskWgt::slotBtnShowWgt()
{
    // The animation is parented to the row and deletes itself when stopped.
    auto* animation = new QPropertyAnimation(this, "geometry");
    animation->setDuration(kExpandMs);
    // Kind 0 expands to 200; any other kind expands to 390. Both start from the collapsed height
    // of 76.
    const int expandedHeight = m_resultKind != 0 ? kRenderedExpandedHeight : kConversionExpandedHeight;
    const QRect collapsed(x(), y(), width(), kCollapsedHeight);
    const QRect expanded(x(), y(), width(), expandedHeight);
    // The state flips as the animation starts, so a click during an animation runs the opposite
    // one from its fixed start rect.
    if (!m_expanded) {
        ui->btnShowWgt->setIcon(QIcon(QStringLiteral(":/res/arrow_up.png")));
        m_expanded = true;
        animation->setStartValue(collapsed);
        animation->setEndValue(expanded);
    } else {
        m_expanded = false;
        ui->btnShowWgt->setIcon(QIcon(QStringLiteral(":/res/arrow_down.png")));
        animation->setStartValue(expanded);
        animation->setEndValue(collapsed);
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Each animated rect reaches showDialog, which applies only its height.
    connect(animation, &QPropertyAnimation::valueChanged, this, &FinishTaskWgt::showDialog);
    // Emitted as the animation starts, not when it ends.
    emit sglShowWidget();
}

void FinishTaskWgt::showDialog(const QVariant& value)
{
    // The page's layout follows the row's fixed height, frame by frame.
    setFixedHeight(value.toRect().height());
}

void FinishTaskWgt::slotTbtnDownload()
{
    // Progress comes back through sglDownloadProVal, matched by order number in slotDownLoadPro.
    Session::instance()->downloadResult(orderNumber().toStdString(), false);
}

void FinishTaskWgt::slotDownLoadPro(QString taskID, int val)
{
    // Rows whose order number differs ignore the report.
    if (taskID != orderNumber())
        return;
    // A new download after a failed unpack shows the bar and percentage again.
    ui->progressBar->show();
    ui->labProVal->show();
    ui->wgtDownload->show();
    ui->progressBar->setValue(val);
    if (val == 100) {
        // At 100 the row starts following the unpack reports. UniqueConnection keeps repeated 100
        // reports from adding duplicate connections.
        connect(Session::instance(), &Session::sglUnZipTask, this, &FinishTaskWgt::slotUnZipTask, Qt::UniqueConnection);
        ui->labProVal->setText(QStringLiteral("解压中..."));
    } else {
        // For example, a value of 42 shows "下载中:42%".
        ui->labProVal->setText(QStringLiteral("下载中:%1%").arg(val));
    }
}

void FinishTaskWgt::slotUnZipTask(QString taskID, int val, int errorCode)
{
    if (taskID != orderNumber())
        return;
    // Only error code 1 counts as success. Any other code hides the progress, reports the failure
    // and stops following the unpack.
    if (errorCode != 1) {
        ui->progressBar->hide();
        ui->labProVal->hide();
        MessageBoxExCus::showError(QStringLiteral("下载失败"),
                                   QStringLiteral("可能原因：1.本地网络未连接。2.下载目录被锁定。3.文件超过7天保存期。4.更多原因请联系客服。"));
        stopFollowingUnpack();
        return;
    }
    ui->wgtDownload->show();
    ui->progressBar->setValue(val);
    // At 100 the row is marked downloaded and stops following the unpack, so a later download
    // reconnects when its progress reaches 100 again.
    if (val == 100) {
        ui->wgtDownload->hide();
        setFlag(kDownloadedColor, QStringLiteral("已下载"));
        stopFollowingUnpack();
    } else {
        ui->labProVal->setText(QStringLiteral("解压中:%1%").arg(val));
    }
}

void FinishTaskWgt::stopFollowingUnpack()
{
    disconnect(Session::instance(), &Session::sglUnZipTask, this, &FinishTaskWgt::slotUnZipTask);
}

bool FinishTaskWgt::balanceAllows()
{
    Session* session = Session::instance();
    // Strictly positive: a balance of exactly 0 is refused.
    if (session->getBalance() > 0)
        return true;
    // Emits Session's own signal to raise the tray notice.
    emit session->notify(QStringLiteral("提示"), QStringLiteral("账户余额不足，充值成功后恢复下载任务功能"));
    session->jumpToChargePage();
    return false;
}

void FinishTaskWgt::slotActOpenDir()
{
    // The question is asked only when opening the folder fails. A yes falls back to the browser
    // download, which does its own balance check.
    if (!Session::instance()->openResultDir(orderNumber())
        && MessageBoxExCus::showQuestion(QStringLiteral("提示"),
                                         QStringLiteral("目录打开失败，可能是目录被占用或删除，请重新下载或者在浏览器下载")))
        slotActBroswer();
    // The menu returns on every path here; in the balance-gated actions below, a failed check
    // returns before this step.
    ui->tbtnOperator->slotReturnBack();
}

void FinishTaskWgt::slotAactSendEmail()
{
    if (!balanceAllows())
        return;
    // Showing the prompt does not block; the address arrives later through sglEmailText in
    // slotSendEmail.
    m_emailInput.show();
    ui->tbtnOperator->slotReturnBack();
}

void FinishTaskWgt::slotActBroswer()
{
    if (!balanceAllows())
        return;
    // Opens the download address from the last filling.
    ServiceUrl::openLink(m_downloadUrl);
    ui->tbtnOperator->slotReturnBack();
}

void FinishTaskWgt::slotActSourceFile()
{
    if (!balanceAllows())
        return;
    if (MessageBoxExCus::showQuestion(QStringLiteral("源场景文件下载(三天以内)"),
                                      QStringLiteral("下载源文件会消耗服务器带宽，具体收费2元/GB，钻石会员可免费下载"))) {
        Session* session = Session::instance();
        // Every value is percent-encoded, so an order number cannot add fields of its own.
        ServiceUrl().openSitePage(QStringLiteral("/member/task/downloadsource"),
                                  {{QStringLiteral("token"), utf8(session->getToken())},
                                   {QStringLiteral("uid"), QString::number(session->getUserId())},
                                   {QStringLiteral("task_id"), orderNumber()}});
    }
    ui->tbtnOperator->slotReturnBack();
}

void FinishTaskWgt::slotActDeleteTask()
{
    if (MessageBoxExCus::showQuestion(QStringLiteral("确定删除吗？"),
                                      QStringLiteral("删除该任务后，您同样可以登录柯梵后台查看该历史任务")))
        Session::instance()->clearFinishedTask(orderNumber());
    ui->tbtnOperator->slotReturnBack();
}

void FinishTaskWgt::slotBtnCopyTaskId()
{
    QGuiApplication::clipboard()->setText(orderNumber());
    ui->labCopySuccess->show();
    // The timer has the row as its context, so it does not run after the row is destroyed.
    QTimer::singleShot(kCopyMarkMs, this, [this] { ui->labCopySuccess->hide(); });
}

void FinishTaskWgt::slotJumpToAnimation()
{
    // The address comes from Session, not from the row's own data.
    const QString address = Session::instance()->getYydhUrl();
    // An empty address shows the error without trying to open it; a failed open shows the same
    // error.
    if (address.isEmpty() || !ServiceUrl::openLink(address))
        MessageBoxExCus::showError(QStringLiteral("跳转失败"), QStringLiteral("未从服务器上获取到当前任务的穹栖制作链接。"));
}

void FinishTaskWgt::slotMakeAnimation()
{
    // The walkthrough button takes the same path as the walkthrough menu entry.
    slotJumpToAnimation();
}

void FinishTaskWgt::slotJumpPriceUrl()
{
    ServiceUrl().openSitePage(QStringLiteral("/index/index/price"));
}

void FinishTaskWgt::slotSendEmail(QString email)
{
    qDebug().noquote() << "Result mail to" << email;
    Session* session = Session::instance();
    ResultMailRequest request;
    request.userId = session->getUserId();
    // The mail covers only this row's order number.
    request.orderNos = QStringList{orderNumber()};
    request.email = email;
    request.sessionKey = session->getSessionKey();
    // The reply is handled in postFinished through a callback that captures the row.
    QNetworkReply* sent = request.send(this, [this](QNetworkReply* reply) { postFinished(reply); });
    // The prompt is hidden whether or not the request went out.
    m_emailInput.hide();
    // A null reply means nothing was sent, so the failure is reported at once.
    if (!sent)
        MessageBoxExCus::showError(QString::fromUtf8(kMailTitle), QStringLiteral("发送邮箱设置失败"));
}

void FinishTaskWgt::postFinished(QNetworkReply* reply)
{
    // Deletion is deferred, so the reply stays valid for the check below and is freed on both
    // outcomes.
    reply->deleteLater();
    if (ResultMailRequest::succeeded(reply))
        MessageBoxExCus::showInfo(QString::fromUtf8(kMailTitle), QStringLiteral("发送邮箱设置成功"));
    else
        MessageBoxExCus::showError(QString::fromUtf8(kMailTitle), QStringLiteral("发送邮箱设置失败"));
}
