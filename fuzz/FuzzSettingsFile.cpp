#include <map>

#include "fuzz/FuzzSupport.h"
#include "platform/SettingsBackend.h"

// Whatever is read must write back and read again to the same settings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("settings", data, size);
    std::map<std::string, std::string> first, second;
    if (!readSettingsFile(path, first)) return 0;
    if (!writeSettingsFile(path, first)) __builtin_trap();
    if (!readSettingsFile(path, second) || first != second) __builtin_trap();
    return 0;
}
