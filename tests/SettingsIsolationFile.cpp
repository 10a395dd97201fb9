// Linux: the settings file named by TARKOCDR_SETTINGS.
#include <cstdlib>

#include "platform/Environment.h"
#include "tests/TestSupport.h"

namespace {
std::string previousSettings;
}

void isolateSettings(const TempFolder& folder) {
    const char* previous = std::getenv("TARKOCDR_SETTINGS");
    // Copied into a string before the variable changes, because the pointer from getenv may not
    // survive that. Unset and empty are stored alike, so restoreSettings() unsets the variable for
    // both.
    previousSettings = previous ? previous : "";
    setEnvironment("TARKOCDR_SETTINGS", folder.file("settings"));
}

void restoreSettings() {
    if (previousSettings.empty())
        unsetEnvironment("TARKOCDR_SETTINGS");
    else
        setEnvironment("TARKOCDR_SETTINGS", previousSettings);
}
