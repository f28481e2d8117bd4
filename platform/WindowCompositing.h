// Stands in for the desktop composition Windows always runs, which shows what lies beneath translucent windows.
// On X11 only a compositing manager does that; without one, see-through windows are cut to their opaque panels.
#pragma once

#include <QtGlobal>

class QWidget;

class WindowCompositing
{
public:
    virtual ~WindowCompositing() = default;

    // True when the see-through pixels of a window show what lies beneath it.
    virtual bool seeThrough() = 0;

    static WindowCompositing& current();
    // Not owned; nullptr puts the Linux one back.
    static void setCurrent(WindowCompositing* compositing);
};

// Asks the X server whether a compositing manager holds its selection; other platforms
// (offscreen, Wayland) always compose.
class LinuxWindowCompositing final : public WindowCompositing
{
public:
    bool seeThrough() override;
};

// Test double: a desktop that composes or not, as the test says.
class FakeWindowCompositing final : public WindowCompositing
{
public:
    bool seeThrough() override { return composes; }

    bool composes = true;
};

// What the frameless windows call instead of setting their see-through looks themselves. The
// choice is made once, when the window is set up.
namespace SeeThroughWindow {

// A translucent background where the desktop composes. Elsewhere the window is cut to the outline
// of panel (corners rounded by radius) and follows it as it moves, so the margin meant for a
// drop shadow shows no black.
void setUp(QWidget* window, QWidget* panel, int radius = 0);

// A window opacity where the desktop composes. Elsewhere the window, when shown, paints what lay
// beneath it and its own background colour over that at this opacity. For plain windows without
// children.
void setOpacity(QWidget* window, qreal opacity);

} // namespace SeeThroughWindow
