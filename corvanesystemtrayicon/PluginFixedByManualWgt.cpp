/*
 * Dialog for repairing the plug-in by hand. The typed 3ds Max folder and the program folder go to
 * ManualPluginRepair, and its outcome picks the tip or message box shown. The window is frameless
 * and modal over the whole application, and resetAndShow brings it back.
 */
#include "PluginFixedByManualWgt.h"

#include "ManualPluginRepair.h"
#include "MessageBoxExCus.h"
#include "ProgramFolder.h"
#include "ui_PluginFixedByManualWgt.h"

#include <QTimer>

PluginFixedByManualWgt::PluginFixedByManualWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PluginFixedByManualWgt>())
{
    ui->setupUi(this);
    connect(ui->btnSure, &QPushButton::clicked, this, &PluginFixedByManualWgt::slotBtnSure);
    connect(ui->btnHelp, &QPushButton::clicked, this, &PluginFixedByManualWgt::slotBtnHelp);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    setWindowModality(Qt::ApplicationModal);
    // Starts with no tip and without the help button.
    ui->labTips->setText(QString());
    ui->btnHelp->hide();
}

PluginFixedByManualWgt::~PluginFixedByManualWgt() = default;

void PluginFixedByManualWgt::resetAndShow()
{
    // Only the path is cleared; a tip still waiting for its timer stays until that timer fires.
    ui->txtMaxPath->setText(QString());
    show();
}

void PluginFixedByManualWgt::slotBtnSure()
{
    // The repair runs at once on the text as typed, before the window hides.
    const ManualPluginRepair repair(ui->txtMaxPath->text(), ProgramFolder::path());
    switch (repair.run()) {
    // A wrong folder keeps the window open with a one-second tip so the user can type again; every
    // other outcome ends in a message box and then hides the window.
    case ManualPluginRepair::Outcome::InvalidFolder:
        ui->labTips->setText(QStringLiteral("请输入有效的3dsmax路径"));
        // Each refusal has its own timer, so the earliest one empties the tip.
        QTimer::singleShot(1000, this, [this] { ui->labTips->setText(QString()); });
        return;
    case ManualPluginRepair::Outcome::SourceMissing:
        MessageBoxExCus::showError(QStringLiteral("插件文件丢失"),
                                   QStringLiteral("客户端插件源文件丢失，请重新安装客户端以保证软件结构完整"));
        break;
    case ManualPluginRepair::Outcome::CannotCreateFolder:
        MessageBoxExCus::showError(QStringLiteral("创建目录失败"), QStringLiteral("客户端权限不够，插件修复失败，请联系客服"));
        break;
    case ManualPluginRepair::Outcome::AlreadyInstalled:
        MessageBoxExCus::showInfo(QStringLiteral("插件加载异常"),
                                  QStringLiteral("插件文件存在正确路径下，但是3dsmax加载插件异常，请联系客服"));
        break;
    case ManualPluginRepair::Outcome::Installed:
        MessageBoxExCus::showInfo(QStringLiteral("插件修复成功"),
                                  QStringLiteral("3dsmax菜单修复成功，请保存图纸后重启3dsmax查看修复结果，如果依旧异常，请联系客服"));
        break;
    case ManualPluginRepair::Outcome::CopyFailed:
        MessageBoxExCus::showError(QStringLiteral("插件修复失败"), QStringLiteral("客户端权限不够，插件修复失败，请联系客服"));
        break;
    }
    // Reached after each message box.
    hide();
}

void PluginFixedByManualWgt::slotBtnHelp()
{
}
