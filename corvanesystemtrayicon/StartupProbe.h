#pragma once
// Start-up measurement: with CORVANE_STARTUP_PROBE naming a file, the first paint of each
// top-level window appends "<monotonic clock, ns> <class name>" to it. Off without the variable.
// Installed when the QApplication is constructed; bench/startup reads it.

class StartupProbe final
{
public:
    static constexpr const char* kVariable = "CORVANE_STARTUP_PROBE";

    // Watches the application's paints when the variable is set; false when it is not.
    static bool installFromEnvironment();
};
