#pragma once
// The look and manners that the frameless pop-ups share: no system shadow on their window class
// (cleared once per widget class), no replay of the click that closes them, a thin painted outline.

#include <atomic>

class QEvent;
class QWidget;

class FramelessPopup final
{
public:
    // Called from a pop-up's event(): on the first native window of the class, asks the platform
    // to drop the class's system shadow. classDone is the one flag of the widget class.
    static void onEvent(QWidget* widget, const QEvent* event, std::atomic_bool& classDone);
    // Called from a pop-up's mousePressEvent before the base handling.
    static void keepPressFromWidgetsBelow(QWidget* widget);
    // A one-pixel outline inset by one pixel, rgba(118, 131, 143, 150), antialiased.
    static void paintOutline(QWidget* widget);
};
