/*
 * Drives the settings page. The constructor fills and styles the widgets and connects every
 * control, and the slots then carry each change outward. Download and upload preferences travel
 * both ways through the Session singleton: initConfig copies pushed values into the widgets while
 * applying is set, and slotUpdateConfig reads all of them back and sends one update, so any single
 * change resends the whole set. The two folder-opening boxes write straight to the corvane.ini
 * wrapper instead. The other buttons start maintenance actions, and a session signal carrying a
 * picture address fetches and shows a QR code.
 */
#include "SettingWgt.h"

#include "DesktopShell.h"
#include "FileDialogs.h"
#include "MessageBoxExCus.h"
#include "NetworkReset.h"
#include "PackingCacheCleaner.h"
#include "PluginFixedWgt.h"
#include "PluginMessageWgt.h"
#include "PluginRepairReport.h"
#include "ProgramFolder.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "ui_SettingWgt.h"
#include "utils.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

#include <glog/logging.h>

const char* const SettingWgt::kSpeedTestKey = "Service/SpeedTestSite";
const char* const SettingWgt::kDefaultSpeedTestSite = "www.speedtest.net";

namespace {

// slotBtnResetNet fills this with "failed" or "success" before it goes to the client log.
const char* const kResetLine = "Run \"netsh winsock reset \" fnished, reset %1.";

void styleButton(ToolButtonEx* button, const QString& text, const QColor& colour)
{
    button->setIconPath(QString());
    button->setPaddingLeft(0);
    button->setButtonText(text);
    button->buildStyleSheet(colour);
}

// canonicalFilePath is empty when the path does not exist, so a missing folder still gets a
// comparable form: its absolute path with "." and ".." removed, e.g. "D:/a/../b" becomes "D:/b".
QString canonicalOrClean(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

SettingWgt::SettingWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SettingWgt>())
    , settings(ProgramFolder::path())
    , manualRepair(nullptr)
{
    ui->setupUi(this);
    const QString programDir = ProgramFolder::path();

    QString version;
    // getEXEVersion fills version through its reference argument, and the label shows whatever it
    // holds afterwards.
    Utils::getEXEVersion(programDir + QStringLiteral("/CorvaneSystemTrayIcon"), version);
    ui->labVersion->setText(QStringLiteral("当前版本 v") + version);

    // The boxes take their state before anything is connected, so nothing is written back.
    if (settings.exists()) {
        // The box shows the inverse of the stored value: checked means auto-open is off, which
        // matches slotOpenDir storing flag == 0.
        ui->cbxOpendir->setChecked(!settings.autoOpenDir());
        ui->cbxOpendirManual->setChecked(settings.manualOpenDir());
    } else {
        // Without the file, the defaults are written and both boxes keep their designer state.
        settings.writeDefaults();
    }

    const QColor blue(QStringLiteral("#3E8EF7"));
    const QColor green(QStringLiteral("#11C26D"));
    styleButton(ui->btnChangePath, QStringLiteral("更改"), blue);
    styleButton(ui->btnOpenCurPath, QStringLiteral("打开路径"), blue);
    styleButton(ui->btnFixedPlugin, QStringLiteral("自动修复"), green);
    styleButton(ui->btnCheckUpdate, QStringLiteral("检查更新"), green);
    // The three upload-line radios are hidden, but initConfig and slotUpdateConfig still set and
    // read them, so the upload choice is carried through even though the user cannot click it.
    ui->radioLine1->hide();
    ui->radioLine2->hide();
    ui->radioLine3->hide();
    ui->label_14->hide();
    ui->label_12->hide();
    styleButton(ui->btnFixedPluginManual, QStringLiteral("手动修复"), green);

    Session* session = Session::instance();
    connect(session, &Session::sglSettingConfig, this, &SettingWgt::initConfig);
    connect(ui->btnChangePath, &QToolButton::clicked, this, &SettingWgt::slotBtnChangePath);
    connect(ui->btnOpenCurPath, &QToolButton::clicked, this, &SettingWgt::slotBtnOpenCurPath);
    connect(ui->cbxAutoDownload, &QCheckBox::stateChanged, this, &SettingWgt::slotCheckBox);
    connect(ui->cbxAutoNotify, &QCheckBox::stateChanged, this, &SettingWgt::slotCheckBox);
    connect(ui->cbxOpendir, &QCheckBox::stateChanged, this, &SettingWgt::slotOpenDir);
    connect(ui->cbxOpendirManual, &QCheckBox::stateChanged, this, &SettingWgt::slotOpenDirManual);
    // Each radio reports being unchecked as well as being checked; slotRadio acts only on the
    // checking.
    for (QRadioButton* radio : {ui->radioLine1, ui->radioLine2, ui->radioLine3, ui->radioFixPath, ui->radioMaxPath})
        connect(radio, &QRadioButton::toggled, this, &SettingWgt::slotRadio);
    connect(ui->btnFixedPlugin, &QToolButton::clicked, this, &SettingWgt::slotBtnFixedPlugin);
    connect(ui->btnFixedPluginManual, &QToolButton::clicked, this, &SettingWgt::slotBtnFixedPluginManual);
    connect(session, SIGNAL(sglQRPicUrl(QString)), this, SLOT(slotGetQRPicUrl(QString)));
    connect(ui->btnNetCheck, &QPushButton::clicked, this, &SettingWgt::slotBtnNetCheck);
    connect(ui->btnClearCache, &QPushButton::clicked, this, &SettingWgt::slotBtnClearCache);
    connect(ui->btnResetNet, &QPushButton::clicked, this, &SettingWgt::slotBtnResetNet);
    connect(ui->btnCheckUpdate, &QToolButton::clicked, this, &SettingWgt::slotBtnCheckUpdate);

    // The QR area stays hidden until replyFinished has a picture to show.
    setServicePictureVisible(false);
    ui->cbxAutoNotify->hide();
    connect(session, &Session::pluginFixFinished, this, &SettingWgt::slotPlugFixFinashed);
}

SettingWgt::~SettingWgt() = default;

bool SettingWgt::insideProgramFolder(const QString& path, const QString& programDir)
{
    if (path.isEmpty() || programDir.isEmpty())
        return false;
    // Both sides go through the same normalisation, so a link or a relative path to the program
    // folder compares equal to it.
    const QString chosen = canonicalOrClean(path);
    const QString program = canonicalOrClean(programDir);
    // The separator is added before the prefix test so that a sibling sharing the name's start is
    // not taken as inside: with program "C:/Prog", "C:/Program Files" fails against "C:/Prog/",
    // while "C:/Prog/out" passes.
    return chosen == program || chosen.startsWith(program.endsWith(QLatin1Char('/')) ? program : program + QLatin1Char('/'));
}

void SettingWgt::initConfig(QString downloadDIR, bool enableNotify, bool enableAutoDownload, int idownloadway,
                            int uploadway)
{
    // While applying is set, slotCheckBox and slotRadio skip slotUpdateConfig, so values pushed by
    // the session are not sent straight back to it.
    applying = true;
    ui->txtDownloadPath->setText(downloadDIR);
    ui->cbxAutoNotify->setChecked(enableNotify);
    ui->cbxAutoDownload->setChecked(enableAutoDownload);

    // Way 2 checks radioMaxPath and hides the folder row; 0 and 1 both check radioFixPath and show
    // it; any other value leaves the radios and the row as they were.
    if (idownloadway == 2) {
        ui->radioMaxPath->setChecked(true);
        setFolderRowVisible(false);
    } else if (idownloadway == 1 || idownloadway == 0) {
        ui->radioFixPath->setChecked(true);
        setFolderRowVisible(true);
    }

    // Values outside 0 to 2 leave the upload radios unchanged.
    if (uploadway == 0)
        ui->radioLine1->setChecked(true);
    else if (uploadway == 1)
        ui->radioLine2->setChecked(true);
    else if (uploadway == 2)
        ui->radioLine3->setChecked(true);
    applying = false;
}

void SettingWgt::slotUpdateConfig()
{
    const QString folder = ui->txtDownloadPath->text();
    // If no upload radio is checked, 0 is sent.
    int uploadWay = 0;
    if (ui->radioLine1->isChecked())
        uploadWay = 0;
    else if (ui->radioLine2->isChecked())
        uploadWay = 1;
    else if (ui->radioLine3->isChecked())
        uploadWay = 2;
    // Only radioMaxPath checked on its own gives 2; every other state gives 1, so a value of 0
    // applied by initConfig comes back as 1 on the next update.
    const int downloadWay = !ui->radioFixPath->isChecked() && ui->radioMaxPath->isChecked() ? 2 : 1;
    Session::instance()->updateSettingConfig(folder, ui->cbxAutoNotify->isChecked(), ui->cbxAutoDownload->isChecked(),
                                             downloadWay, uploadWay);
}

void SettingWgt::slotBtnChangePath()
{
    // Opens where results go now; an empty start would be the program's working folder.
    const QString chosen = FileDialogs::getExistingDirectory(this, QStringLiteral("保存路径"),
                                                             FileDialogs::nearestFolder(ui->txtDownloadPath->text()),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string and leaves the current path untouched.
    if (chosen.isEmpty())
        return;
    // A rejected folder is written neither to the field nor to the session.
    if (insideProgramFolder(chosen, ProgramFolder::path())) {
        MessageBoxExCus::showError(QStringLiteral("修改保存路径失败"),
                                   QStringLiteral("客户端更新会清理安装目录所有内容，为防止删除下载结果，请选择其他目录保存!"));
        return;
    }
    ui->txtDownloadPath->setText(chosen);
    // The new path is sent at once, together with every other current preference.
    slotUpdateConfig();
}

void SettingWgt::slotBtnOpenCurPath()
{
    const QString folder = ui->txtDownloadPath->text();
    if (!folder.isEmpty())
        DesktopShell::current().openPath(folder);
}

void SettingWgt::slotCheckBox(int)
{
    // Both boxes share this slot; the state is ignored because slotUpdateConfig rereads every
    // widget.
    if (!applying)
        slotUpdateConfig();
}

void SettingWgt::slotRadio(bool state)
{
    // The unchecking half of a switch returns here, so moving between radios sends one update, not
    // two.
    if (!state || applying)
        return;
    if (ui->radioMaxPath->isChecked())
        setFolderRowVisible(false);
    else if (ui->radioFixPath->isChecked())
        setFolderRowVisible(true);
    slotUpdateConfig();
}

void SettingWgt::slotBtnFixedPlugin()
{
    Session::instance()->cjxf();
}

void SettingWgt::slotPlugFixFinashed(int, QByteArray stdOut, QByteArray)
{
    // Windows the user has closed, or that were never shown, are done with.
    resultWindows.erase(std::remove_if(resultWindows.begin(), resultWindows.end(),
                                       [](const std::unique_ptr<PluginFixedWgt>& w) { return w->isHidden(); }),
                        resultWindows.end());

    // The window is built before parsing; on either error return the unique_ptr destroys it
    // unshown.
    auto window = std::make_unique<PluginFixedWgt>(nullptr);
    QVector<PluginRepairEntry> entries;
    QString error;
    // Only a parsed list goes on; both failure statuses log and end here.
    switch (PluginRepairReport::parse(stdOut, entries, error)) {
    case PluginRepairReport::Status::NotJson:
        LOG(INFO) << "parse json error " << error.toStdString();
        return;
    case PluginRepairReport::Status::NullOrEmpty:
        LOG(INFO) << "parse json null or empty";
        return;
    case PluginRepairReport::Status::Listed:
        break;
    }
    for (const PluginRepairEntry& entry : entries) {
        auto* row = new PluginMessageWgt(nullptr);
        row->setMessage(entry.version, entry.installDir, entry.repaired);
        window->addMessageWgt(row);
    }
    window->finishLayout();
    // A result that arrives while logged out is kept but stays hidden, so the next result releases
    // it without it ever being seen.
    if (Session::instance()->isLoggedIn())
        window->show();
    // Stored so the window outlives this call; a shown window lives until the user hides it and a
    // further result arrives.
    resultWindows.push_back(std::move(window));
}

void SettingWgt::slotGetQRPicUrl(QString url)
{
    // One manager per request, parented to the page; the second connection deletes it once its
    // reply has finished.
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &SettingWgt::replyFinished);
    connect(manager, &QNetworkAccessManager::finished, manager, &QObject::deleteLater);
    // TolerantMode accepts addresses with small errors such as unescaped spaces.
    manager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
}

void SettingWgt::replyFinished(QNetworkReply* reply)
{
    // Scheduled first so the reply is also released on the error path.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        // A failed fetch hides the area, including any picture that was shown before.
        setServicePictureVisible(false);
        return;
    }
    picture.loadFromData(reply->readAll());
    const QString path = ProgramFolder::path() + QStringLiteral("/QR.png");
    // An earlier QR.png is removed before the new one is saved in its place.
    if (QFile::exists(path))
        QFile::remove(path);
    picture.save(path);
    picturePath = path;
    // The label loads the file just saved, not the picture held in memory.
    ui->labVxQRCode->setPixmap(QPixmap(path));
    setServicePictureVisible(true);
}

void SettingWgt::slotOpenDir(int flag)
{
    // Unchecked (0) stores auto-open on; checked or partly checked store it off.
    settings.setAutoOpenDir(flag == 0);
}

void SettingWgt::slotOpenDirManual(int flag)
{
    // Any nonzero state, partly checked included, stores true.
    settings.setManualOpenDir(flag != 0);
}

void SettingWgt::slotBtnNetCheck()
{
    // Read from the per-user native store under these organisation and application names, not from
    // corvane.ini.
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"), QStringLiteral("Corvane"));
    // A missing key falls back to the default host; trimming keeps stray spaces out of the
    // address.
    const QString site = store.value(QLatin1String(kSpeedTestKey), QLatin1String(kDefaultSpeedTestSite)).toString().trimmed();
    // fromUserInput turns a bare host such as the default into a full http address.
    ServiceUrl::open(QUrl::fromUserInput(site));
}

void SettingWgt::slotBtnFixedPluginManual()
{
    // The same manual-repair window, a member of the page, is reused on every click.
    manualRepair.resetAndShow();
}

void SettingWgt::slotBtnClearCache()
{
    // Any upload task id other than "-1" blocks clearing, since removing its packing files would
    // make that upload fail.
    if (Session::instance()->getUploadTask().taskId != "-1") {
        MessageBoxExCus::showWarning(QStringLiteral("清空缓存失败"), QStringLiteral("请等待所有任务上传完成后再使用此功能"));
        return;
    }
    if (!MessageBoxExCus::showQuestion(QStringLiteral("清空缓存提示"),
                                       QStringLiteral("请确保当前没有任务处于正在打包中或上传中状态，否则会直接导致上传失败")))
        return;

    // Only the user's own temporary folder: the system's is every user's and every program's.
    // Without one nothing was cleared, which is no success.
    QString temp;
    const bool found = Utils::userTempDir(temp);
    // With no temporary folder, a default Outcome stands in: nothing is logged as failed, but
    // found being false still leads to the error box.
    const PackingCacheCleaner::Outcome outcome = found ? PackingCacheCleaner::clear(temp) : PackingCacheCleaner::Outcome();
    for (const QString& folder : outcome.failedFolders)
        Session::instance()->writeClientLog(QStringLiteral("删除打包临时文件夹失败%1").arg(folder));
    for (const QString& file : outcome.failedFiles)
        Session::instance()->writeClientLog(QStringLiteral("删除打包临时文件失败%1").arg(file));
    // Success needs both a folder and an outcome without failures.
    if (found && outcome.ok())
        MessageBoxExCus::showInfo(QStringLiteral("清理成功"), QStringLiteral("已经清空缓存文件"));
    else
        MessageBoxExCus::showError(QStringLiteral("清理失败"), QStringLiteral("部分缓存文件正在使用或无权删除，请稍后重试"));
}

void SettingWgt::slotBtnResetNet()
{
    NetworkReset& reset = NetworkReset::current();
    if (!reset.available()) {
        MessageBoxExCus::showInfo(QStringLiteral("重置网络"), QStringLiteral("当前系统不支持重置网络，请使用系统自带的网络设置"));
        return;
    }
    if (!MessageBoxExCus::showQuestion(QStringLiteral("重置网络"),
                                       QStringLiteral("当前操作如果被安全软件拦截，请选择允许程序所有操作")))
        return;

    // The page waits up to kResetWaitMs, 30 seconds, while the command runs.
    const NetworkReset::Result result = reset.run(kResetWaitMs);
    // The command's output is in the system's local code page, hence fromLocal8Bit.
    const QString output = QString::fromLocal8Bit(result.output);
    qDebug().noquote() << output;

    // A refusal in the output counts as failure even with exit code 0, and it selects the message
    // that asks the user to close security software.
    const bool refused = output.contains(QStringLiteral("拒绝"));
    // Only a normal exit with code 0 counts; a timeout, a crash or a failed start does not.
    const bool ended = result.status == NetworkReset::Result::Status::Exited && result.exitCode == 0;
    if (refused || !ended) {
        Session::instance()->writeClientLog(QString::fromLatin1(kResetLine).arg(QStringLiteral("failed")));
        if (!result.error.isEmpty())
            LOG(WARNING) << "Network reset did not run to its end: " << result.error.toStdString();
        const QString text = refused ? QStringLiteral("请关闭安全软件后重试") : QStringLiteral("网络重置失败，请稍后重试");
        // The box opens one second later and only while the page still exists, because the page is
        // the timer's context.
        QTimer::singleShot(1000, this, [text] { MessageBoxExCus::showError(QStringLiteral("错误"), text); });
        return;
    }
    Session::instance()->writeClientLog(QString::fromLatin1(kResetLine).arg(QStringLiteral("success")));
    QTimer::singleShot(1000, this, [] {
        MessageBoxExCus::showInfo(QStringLiteral("重置网络完成"),
                                  QStringLiteral("程序已经完成网络重置，需要重启电脑才能生效，请在保存图纸后，重启电脑再执行之前操作"));
    });
}

void SettingWgt::slotBtnCheckUpdate()
{
    Session::instance()->funcCheckUpdate(true);
}

void SettingWgt::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu;
    QAction* open = menu.addAction(QStringLiteral("打开安装目录"));
    // exec blocks until the menu closes and returns the chosen action, or null when the menu is
    // dismissed.
    if (menu.exec(event->globalPos()) == open)
        DesktopShell::current().openPath(ProgramFolder::path());
    // Accepted so the event does not go on to the parent.
    event->accept();
}

void SettingWgt::setFolderRowVisible(bool visible)
{
    ui->txtDownloadPath->setVisible(visible);
    ui->btnChangePath->setVisible(visible);
    ui->btnOpenCurPath->setVisible(visible);
}

void SettingWgt::setServicePictureVisible(bool visible)
{
    ui->labPreVxMsg->setVisible(visible);
    ui->labVxMsg->setVisible(visible);
    ui->labVxMsg2->setVisible(visible);
    ui->labVxQRCode->setVisible(visible);
}
