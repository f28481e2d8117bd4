// Stands in for clearing the system drop shadow (CS_DROPSHADOW) of a native window class.
// Linux has no window-class style: the window manager or compositor decides on shadows, so nothing is changed.
#pragma once

#include <QStringList>
#include <QtGlobal>

class WindowClassShadow
{
public:
    virtual ~WindowClassShadow() = default;

    // Removes the system shadow from the class of the native window windowId; false when it could not.
    virtual bool clearDropShadow(quintptr windowId) = 0;

    static WindowClassShadow& current();
    // Not owned; nullptr puts the Linux one back.
    static void setCurrent(WindowClassShadow* shadow);
};

class LinuxWindowClassShadow final : public WindowClassShadow
{
public:
    bool clearDropShadow(quintptr windowId) override;
};

// Test double: records each window it was asked about and fails on demand.
class FakeWindowClassShadow final : public WindowClassShadow
{
public:
    bool clearDropShadow(quintptr windowId) override;

    bool failing = false;
    QList<quintptr> windows;
};
