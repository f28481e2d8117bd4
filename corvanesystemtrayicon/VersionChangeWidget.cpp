/*
 * Puts the conversion form behind the account balance. Below 2 only the error box shows. Otherwise
 * the one form, made once here, runs modally, and its submission is passed on as sglJumpPage.
 */
#include "VersionChangeWidget.h"

#include "MessageBoxExCus.h"
#include "Session.h"
#include "VerChangeWgt.h"
#include "ui_VersionChangeWidget.h"

namespace {
// The least a conversion costs: 2 R币 per GB, at least one GB.
constexpr float kMinimumBalance = 2.0f;
} // namespace

VersionChangeWidget::VersionChangeWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VersionChangeWidget>())
{
    ui->setupUi(this);
    connect(ui->btnCommit, &QPushButton::clicked, this, &VersionChangeWidget::slotBtnCommit);
    // It has no parent, so the unique_ptr alone frees it.
    form = std::make_unique<VerChangeWgt>();
    connect(form.get(), &VerChangeWgt::sglSubmit, this, &VersionChangeWidget::sglJumpPage);
}

VersionChangeWidget::~VersionChangeWidget() = default;

void VersionChangeWidget::slotBtnCommit()
{
    if (Session::instance()->getBalance() < kMinimumBalance) {
        MessageBoxExCus::showError(QStringLiteral("充值提示"),
                                   QStringLiteral("您的账户余额不足本次模型转换任务的最低消费值（2元/Gb/次），请充值后再提交任务"));
        return;
    }
    form->exec();
}
