/*
 * One result row: fills its labels from the arguments and picks the text, colour and icon by
 * whether the repair worked.
 */
#include "PluginMessageWgt.h"

#include "ui_PluginMessageWgt.h"

PluginMessageWgt::PluginMessageWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PluginMessageWgt>())
{
    ui->setupUi(this);
}

PluginMessageWgt::~PluginMessageWgt() = default;

void PluginMessageWgt::setMessage(QString version, QString folder, bool repaired)
{
    ui->labVersion->setText(version);
    ui->labPath->setText(folder);
    ui->labFixState->setText(repaired ? QStringLiteral("修复成功") : QStringLiteral("修复失败"));
    // An empty sheet on success undoes the red of an earlier failure set on the same row.
    ui->labFixState->setStyleSheet(repaired ? QString() : QStringLiteral("color: #FF4C52;"));
    ui->label_3->setPixmap(QPixmap(repaired ? QStringLiteral(":/res/FixSuccess.png") : QStringLiteral(":/res/FixFailed.png")));
}
