#include "UpdateNotifyWgt.h"
#include "ui_UpdateNotifyWgt.h"

#include "Session.h"

UpdateNotifyWgt::UpdateNotifyWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::UpdateNotifyWgt>())
{
    // The form closes the window on "稍后重启"; the update stays pending in the session.
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    connect(ui->btnReStart, &QPushButton::clicked, this, &UpdateNotifyWgt::slotBtnReStart);
}

UpdateNotifyWgt::~UpdateNotifyWgt() = default;

void UpdateNotifyWgt::setUpdateMessage(QString text)
{
    ui->labUpMsg->setText(text);
}

void UpdateNotifyWgt::slotBtnReStart()
{
    // The window stays until the restart ends the program.
    Session::instance()->restartProcess();
}
