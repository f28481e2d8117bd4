/*
 * Hides the menu once a move lands outside x 0–200, y −40–180, then passes the move on.
 */
#include "CustomMenu.h"

#include <QMouseEvent>

CustomMenu::CustomMenu(QWidget* parent)
    : QMenu(parent)
{
}

void CustomMenu::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    if (p.x() < 0 || p.y() < -40 || p.x() > 200 || p.y() > 180)
        hide();
    QMenu::mouseMoveEvent(event);
}
