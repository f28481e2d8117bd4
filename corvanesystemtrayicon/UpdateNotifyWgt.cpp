#include "UpdateNotifyWgt.h"

#include <QLabel>
#include <QVBoxLayout>

UpdateNotifyWgt::UpdateNotifyWgt(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint)
    , labUpMsg(new QLabel(QStringLiteral(" 更新内容："), this))
{
    setFixedSize(298, 184);
    labUpMsg->setObjectName(QStringLiteral("labUpMsg"));
    labUpMsg->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labUpMsg);
}

void UpdateNotifyWgt::setUpdateMessage(QString text)
{
    labUpMsg->setText(text);
}
