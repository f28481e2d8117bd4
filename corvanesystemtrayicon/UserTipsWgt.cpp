#include "UserTipsWgt.h"
#include "ui_UserTipsWgt.h"

UserTipsWgt::UserTipsWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::UserTipsWgt>())
{
    ui->setupUi(this);
    // The white panel and its blue frame come from the style sheet.
    setAttribute(Qt::WA_StyledBackground);
    connect(ui->pushButton, &QPushButton::clicked, this, &QWidget::close);
}

UserTipsWgt::~UserTipsWgt() = default;
