#pragma once
// Start-up measurement: with CORVANE_STARTUP_PROBE naming a file, the first paint of each
// top-level window appends "<monotonic clock, ns> <class name>" to it, and once that paint has
// gone to the screen, the first of each text a widget shows appends
// "<ns> shows <object name>: <text>" (a label's or a button's text, or the accessible name of a
// widget that paints its own). Off without the variable. Installed when the QApplication is
// constructed; bench/startup and the tests that drive the program as a user read it.

class StartupProbe final
{
public:
    static constexpr const char* kVariable = "CORVANE_STARTUP_PROBE";

    // Watches the application's paints when the variable is set; false when it is not.
    static bool installFromEnvironment();
};
