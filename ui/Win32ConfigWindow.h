// The configuration window on Windows: Win32 controls at the FLTK window's places, with
// the shared control behaviour of ui/ConfigControls.h. Host thread only.
#pragma once

#include <windows.h>

#include "ui/ConfigControls.h"

// Builds the window from the stored settings, hidden; runConfigWindow shows it and runs it.
// Destroy it with DestroyWindow. Tests find the controls by their texts and click them.
HWND createConfigWindow(const DriveControl& drive);
