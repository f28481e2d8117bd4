#include "PluginFixedWgt.h"

#include "ui_PluginFixedWgt.h"

PluginFixedWgt::PluginFixedWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PluginFixedWgt>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    setWindowModality(Qt::ApplicationModal);
}

// The layout member goes before the base class deletes wgtMaxMessage, and leaves it as it goes.
PluginFixedWgt::~PluginFixedWgt() = default;

void PluginFixedWgt::addMessageWgt(QWidget* row)
{
    messageLayout.addWidget(row, 0);
}

void PluginFixedWgt::finishLayout()
{
    messageLayout.setContentsMargins(0, 0, 0, 0);
    messageLayout.setSpacing(0);
    ui->wgtMaxMessage->setLayout(&messageLayout);
    // No scrolling: the window grows by the rows' height.
    resize(width(), height() + messageLayout.sizeHint().height());
}
