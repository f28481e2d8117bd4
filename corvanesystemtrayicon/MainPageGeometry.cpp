#include "MainPageGeometry.h"

// These defaults are 1112 × 692 at the origin until the main window records its geometry.
MainPageRect mainPageRect;
bool mainPageMaximized = false;
