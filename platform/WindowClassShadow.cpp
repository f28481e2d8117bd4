/*
 * current returns the remover given to setCurrent, else a static Linux one that changes nothing;
 * the fake records each window.
 */
#include "WindowClassShadow.h"

#include <atomic>

namespace {
std::atomic<WindowClassShadow*> g_shadow{nullptr};
} // namespace

WindowClassShadow& WindowClassShadow::current()
{
    static LinuxWindowClassShadow linuxShadow;
    WindowClassShadow* shadow = g_shadow.load();
    return shadow ? *shadow : linuxShadow;
}

void WindowClassShadow::setCurrent(WindowClassShadow* shadow)
{
    g_shadow.store(shadow);
}

bool LinuxWindowClassShadow::clearDropShadow(quintptr windowId)
{
    // Zero names no window and fails; any other id succeeds untouched.
    return windowId != 0;
}

bool FakeWindowClassShadow::clearDropShadow(quintptr windowId)
{
    windows << windowId;
    return !failing;
}
