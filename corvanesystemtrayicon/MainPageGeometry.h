// The main window's last known place on screen, shared with the windows that centre themselves
// over it. Written by the main window only; read and written on the GUI thread only.
#pragma once

struct MainPageRect
{
    int x = 0;
    int y = 0;
    int width = 1112;
    int height = 692;
};

extern MainPageRect mainPageRect;
// The window was maximised by its own button.
extern bool mainPageMaximized;
