// Windows: the tests run in a Wine prefix of their own, so the plugin's registry key is
// simply emptied before and after each test.
#include <windows.h>

#include "platform/SettingsBackend.h"
#include "tests/TestSupport.h"

namespace {
void deleteKey() { RegDeleteTreeA(HKEY_CURRENT_USER, settingsRegistryKey); }
} // namespace

void isolateSettings(const TempFolder&) { deleteKey(); }
void restoreSettings() { deleteKey(); }
