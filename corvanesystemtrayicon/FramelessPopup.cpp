/*
 * Static helpers a frameless pop-up calls from its own event, press and paint handlers; the only
 * shared state is the class flag the caller passes to onEvent.
 */
#include "FramelessPopup.h"

#include "WindowClassShadow.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

void FramelessPopup::onEvent(QWidget* widget, const QEvent* event, std::atomic_bool& classDone)
{
    if (event->type() != QEvent::WinIdChange || widget->internalWinId() == 0)
        return;
    // exchange returns the old value, so only the first native window of the class clears the
    // shadow.
    if (!classDone.exchange(true))
        WindowClassShadow::current().clearDropShadow(widget->internalWinId());
}

void FramelessPopup::keepPressFromWidgetsBelow(QWidget* widget)
{
    widget->setAttribute(Qt::WA_NoMouseReplay);
}

void FramelessPopup::paintOutline(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(118, 131, 143, 150));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(1, 1, widget->width() - 2, widget->height() - 2);
}
