/*
 * Draws one of two notices itself in paintEvent, shown as a frameless popup. setNoticeKind stores
 * the kind and asks for a repaint. Any kind other than LowBalance or TaskFinished paints nothing
 * at all.
 */
#include "FinishedTaskNotifyWgt.h"
#include "ui_FinishedTaskNotifyWgt.h"

#include "WindowCompositing.h"

#include <QPainter>
#include <QPixmap>

FinishedTaskNotifyWgt::FinishedTaskNotifyWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::FinishedTaskNotifyWgt>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    SeeThroughWindow::setUp(this, this, 3);
}

FinishedTaskNotifyWgt::~FinishedTaskNotifyWgt() = default;

void FinishedTaskNotifyWgt::setNoticeKind(int kind)
{
    noticeKind_ = kind;
    update();
}

void FinishedTaskNotifyWgt::paintEvent(QPaintEvent*)
{
    if (noticeKind_ != LowBalance && noticeKind_ != TaskFinished)
        return;
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(14);
    font.setBold(true);
    painter.setFont(font);
    painter.setOpacity(0.9);
    const QPixmap picture(QStringLiteral(":/res/22222.png"));
    painter.setPen(Qt::white);

    const bool lowBalance = noticeKind_ == LowBalance;
    painter.setBrush(QColor(lowBalance ? "#BD362F" : "#4AFFF0"));
    // The rectangle is inset by one pixel and drawn three pixels smaller than the widget, so the
    // rounded border stays inside it.
    painter.drawRoundedRect(QRect(1, 1, width() - 3, height() - 3), 3, 3);
    // The low-balance picture is stretched over the whole widget, shifted right by 5. The finished
    // notice draws the same picture as a 38 by 38 icon.
    if (lowBalance)
        painter.drawPixmap(QRect(5, 0, width(), height()), picture);
    else
        painter.drawPixmap(QRect(5, 12, 38, 38), picture);
    // Text starts at x 46, right of the icon; its baseline is 30 for low balance and 35 for a
    // finished task.
    painter.drawText(QPoint(46, lowBalance ? 30 : 35),
                     lowBalance ? QStringLiteral("您的余额已不足，请及时充值") : QStringLiteral("有新的任务完成，请及时处理"));
}
