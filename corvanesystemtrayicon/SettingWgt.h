#pragma once

#include "CorvaneIni.h"
#include "PluginFixedByManualWgt.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace Ui { class SettingWgt; }
class PluginFixedWgt;
class QNetworkReply;

// The settings page: the user's download and upload preferences, which the account session
// keeps, the two folder-opening preferences of corvane.ini, and the maintenance actions.
class SettingWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingWgt)

public:
    // The speed-test site, a bare host name, in the user's settings store.
    static const char* const kSpeedTestKey;
    static const char* const kDefaultSpeedTestSite;
    // How long the network reset may hold the page.
    static constexpr int kResetWaitMs = 30000;

    explicit SettingWgt(QWidget* parent = nullptr);
    ~SettingWgt() override;

    // True when path is the program folder or lies inside it, compared as canonical paths: the
    // next update clears that folder.
    static bool insideProgramFolder(const QString& path, const QString& programDir);

public slots:
    void initConfig(QString downloadDIR, bool enableNotify, bool enableAutoDownload, int idownloadway, int uploadway);
    void slotUpdateConfig();
    void slotBtnChangePath();
    void slotBtnOpenCurPath();
    void slotCheckBox(int state);
    void slotRadio(bool state);
    void slotBtnFixedPlugin();
    void slotPlugFixFinashed(int code, QByteArray stdOut, QByteArray stdError);
    void slotGetQRPicUrl(QString url);
    void replyFinished(QNetworkReply* reply);
    void slotOpenDir(int flag);
    void slotOpenDirManual(int flag);
    void slotBtnNetCheck();
    void slotBtnFixedPluginManual();
    void slotBtnClearCache();
    void slotBtnResetNet();
    void slotBtnCheckUpdate();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setFolderRowVisible(bool visible);
    void setServicePictureVisible(bool visible);

    std::unique_ptr<Ui::SettingWgt> ui;
    bool applying = false;
    QPixmap picture;
    QString picturePath;
    CorvaneIni settings;
    PluginFixedByManualWgt manualRepair;
    // Closed result windows are released when the next result comes.
    std::vector<std::unique_ptr<PluginFixedWgt>> resultWindows;
};
