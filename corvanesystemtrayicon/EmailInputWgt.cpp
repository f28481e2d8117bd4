/*
 * Collects an address in a frameless, application-modal prompt. Commit or Enter emits it and
 * closes the prompt only when the text contains an '@'; otherwise a tip shows for one second.
 */
#include "EmailInputWgt.h"
#include "ui_EmailInputWgt.h"

#include "FramelessPopup.h"

#include <QTimer>

EmailInputWgt::EmailInputWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::EmailInputWgt>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    ui->labTips->hide();
    connect(ui->btnCommit, &QPushButton::clicked, this, &EmailInputWgt::slotBtnCommit);
    connect(ui->txtEmail, &QLineEdit::returnPressed, this, &EmailInputWgt::slotBtnCommit);
}

EmailInputWgt::~EmailInputWgt() = default;

void EmailInputWgt::clearEmail()
{
    ui->txtEmail->clear();
}

void EmailInputWgt::slotBtnCommit()
{
    const QString email = ui->txtEmail->text();
    if (email.contains(QLatin1Char('@'))) {
        emit sglEmailText(email);
        close();
        return;
    }
    ui->labTips->show();
    // Each rejected commit starts its own timer. A second rejection within the second is therefore
    // hidden early by the first timer.
    QTimer::singleShot(1000, this, [this] { ui->labTips->hide(); });
}

void EmailInputWgt::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The outline is drawn after the base painting so it lies on top of the background.
    FramelessPopup::paintOutline(this);
}
