/*
 * Shows the turning logo as soon as the page is built, and turns a click on the cancel button into
 * sglCaccelLogin.
 */
#include "AnimationWgt.h"
#include "ui_AnimationWgt.h"

AnimationWgt::AnimationWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::AnimationWgt>())
{
    ui->setupUi(this);
    ui->queueWgt->setPixmap(QStringLiteral(":/res/logo-only.png"));
    ui->queueWgt->startAnimation();
    connect(ui->btnCancel, &QPushButton::clicked, this, &AnimationWgt::slotCancelLogin);
}

AnimationWgt::~AnimationWgt() = default;

void AnimationWgt::slotCancelLogin()
{
    emit sglCaccelLogin();
}
