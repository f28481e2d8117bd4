/*
 * Runs the model conversion form. The picker fills the path box, and submit checks the path before
 * closing the dialog and handing the path and version year to the account session. An empty path
 * shows a tip for a second, and a wrong extension shows an error box; both keep the form open.
 * Press, move and release keep a drag offset, so the frameless dialog follows the mouse.
 */
#include "VerChangeWgt.h"

#include "FileDialogs.h"
#include "MessageBoxExCus.h"
#include "Session.h"
#include "WindowCompositing.h"
#include "ui_VerChangeWgt.h"

#include <QDebug>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QTimer>

namespace {
constexpr int kTipMs = 1000;
} // namespace

VerChangeWgt::VerChangeWgt(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::VerChangeWgt>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    // An offset of 0 spreads the shadow evenly on all four sides of the back panel.
    auto* shadow = new QGraphicsDropShadowEffect(ui->wgtBack);
    shadow->setBlurRadius(9);
    shadow->setColor(QColor(0x76, 0x83, 0x8f));
    shadow->setOffset(0);
    ui->wgtBack->setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->wgtBack);
    ui->labTips->hide();

    connect(ui->btnSelectModel, &QPushButton::clicked, this, &VerChangeWgt::slotBtnSelectModel);
    connect(ui->btnSubmit, &QPushButton::clicked, this, &VerChangeWgt::slotBtnModelCommit);
    connect(ui->btnClose, &QPushButton::clicked, this, &VerChangeWgt::slotBtnClose);
}

VerChangeWgt::~VerChangeWgt() = default;

void VerChangeWgt::slotBtnSelectModel()
{
    const QString path = FileDialogs::getOpenFileName(this, QStringLiteral("选择Max文件"), QDir::homePath(),
                                                      QStringLiteral("Max 文件(*.max)"));
    if (path.isEmpty()) {
        qDebug() << "Get max file failed";
        return;
    }
    ui->txtMaxFile->setText(path);
}

void VerChangeWgt::slotBtnModelCommit()
{
    const QString path = ui->txtMaxFile->text();
    if (path.isEmpty()) {
        ui->labTips->show();
        // The timer is bound to the label, so it is dropped if the label goes first.
        QTimer::singleShot(kTipMs, ui->labTips, &QWidget::hide);
        return;
    }
    if (!path.endsWith(QStringLiteral(".max"), Qt::CaseInsensitive)) {
        MessageBoxExCus::showError(QStringLiteral("文件格式错误"), QStringLiteral("请选择正确的3dsmax文件"));
        return;
    }
    // "Max 2016" -> "2016"
    const QString year = ui->cbxMaxVersion->currentText().split(QLatin1Char(' ')).value(1);
    close();
    Session::instance()->mxzh(path.toStdString(), year.toStdString());
    emit sglSubmit();
    // Only the path is cleared, so the next opening keeps the chosen version but needs a new file.
    ui->txtMaxFile->clear();
}

void VerChangeWgt::slotBtnClose()
{
    close();
}

void VerChangeWgt::mousePressEvent(QMouseEvent* event)
{
    dragging = true;
    // Keeps the grab point under the cursor. For example, with the window at (100,100) and a press
    // at (130,110), the offset is (30,10); the cursor at (200,200) then moves the window to
    // (170,190).
    dragOffset = event->globalPos() - pos();
    QDialog::mousePressEvent(event);
}

void VerChangeWgt::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging)
        move(event->globalPos() - dragOffset);
    QDialog::mouseMoveEvent(event);
}

void VerChangeWgt::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    QDialog::mouseReleaseEvent(event);
}
