#include "CustomerWgt.h"
#include "ui_CustomerWgt.h"

#include "FramelessPopup.h"
#include "ServiceUrl.h"
#include "WindowCompositing.h"

#include <QPropertyAnimation>

std::atomic_bool CustomerWgt::shadowCleared{false};

CustomerWgt::CustomerWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::CustomerWgt>())
{
    ui->setupUi(this);
    // The number is a setting, so it is shown as plain text whatever it holds. The yellow note is
    // wider than the panel: it breaks after its comma rather than leave its last character alone.
    const ServiceUrl service;
    ui->labInfo->setText(
        QStringLiteral("QQ号码：<b>%1</b><br/>"
                       "<span style=\"font-size:8pt;color:#fff708;\">注：部分浏览器可能跳转失败，<br/>请手动添加</span><br/>"
                       "客服上班时间：<br/>早上9:30-晚上23:00<br/>备注说明：<br/>"
                       "其他时间请在QQ上留言，我们会在第一时间联系您。")
            .arg(service.customerQQNumber().toHtmlEscaped()));
    connect(ui->tbtnCustomer, &QToolButton::clicked, this, &CustomerWgt::slotTbtnCustomer);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Only the blue panel is drawn; it slides in from the right inside the window.
    SeeThroughWindow::setUp(this, ui->widget);
}

CustomerWgt::~CustomerWgt() = default;

void CustomerWgt::slideIn()
{
    slide(QPoint(230, 0), QPoint(0, 0), false);
}

void CustomerWgt::slideOut()
{
    slide(QPoint(0, 0), QPoint(230, 0), true);
}

void CustomerWgt::slide(const QPoint& from, const QPoint& to, bool closeAtEnd)
{
    // A fresh animation each time, so a second opening restarts from the right edge.
    auto* animation = new QPropertyAnimation(ui->widget, "pos", this);
    animation->setDuration(300);
    animation->setStartValue(from);
    animation->setEndValue(to);
    if (closeAtEnd)
        connect(animation, &QPropertyAnimation::finished, this, &CustomerWgt::slotClose);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool CustomerWgt::event(QEvent* event)
{
    FramelessPopup::onEvent(this, event, shadowCleared);
    return QWidget::event(event);
}

void CustomerWgt::mousePressEvent(QMouseEvent* event)
{
    FramelessPopup::keepPressFromWidgetsBelow(this);
    QWidget::mousePressEvent(event);
}

void CustomerWgt::slotTbtnCustomer()
{
    ServiceUrl::open(ServiceUrl().customerChat());
}

void CustomerWgt::slotClose()
{
    hide();
}
