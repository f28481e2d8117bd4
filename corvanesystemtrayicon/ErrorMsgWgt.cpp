/*
 * Fills the login window's failure page and routes its three buttons. Return is forwarded
 * unchanged as sglReturn, customer service opens the chat address through ServiceUrl::open, and
 * help opens a site path through openSitePage.
 */
#include "ErrorMsgWgt.h"
#include "ui_ErrorMsgWgt.h"

#include "LoginFailure.h"
#include "ServiceUrl.h"
#include "SiteLink.h"

ErrorMsgWgt::ErrorMsgWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ErrorMsgWgt>())
{
    ui->setupUi(this);
    // The generic failure's texts fill the page at construction, so it has content before a caller
    // sets a specific failure.
    const LoginFailure initial = LoginFailure::generic();
    setTitle(initial.title);
    setMessage(initial.message);
    SiteLink::bind(ui->labMsg);

    // This is a signal-to-signal connection, so a click re-emits sglReturn with no slot in
    // between.
    connect(ui->btnReturn_2, &QPushButton::clicked, this, &ErrorMsgWgt::sglReturn);
    connect(ui->btnCustomer, &QPushButton::clicked, this, &ErrorMsgWgt::slotBtnCustomer);
    connect(ui->btnHelpInfo, &QPushButton::clicked, this, &ErrorMsgWgt::slotBtnHelpInfo);
}

ErrorMsgWgt::~ErrorMsgWgt() = default;

void ErrorMsgWgt::setTitle(QString title)
{
    ui->labTitel->setText(title);
}

void ErrorMsgWgt::setMessage(QString message)
{
    ui->labMsg->setText(message);
}

void ErrorMsgWgt::slotBtnCustomer()
{
    ServiceUrl::open(ServiceUrl().customerChat());
}

void ErrorMsgWgt::slotBtnHelpInfo()
{
    ServiceUrl().openSitePage(QStringLiteral("/index/index/help2"));
}
