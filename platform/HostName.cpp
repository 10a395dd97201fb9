/*
 * Asks the system for the running executable's path, through GetModuleFileNameW on Windows and the
 * /proc/self/exe link elsewhere.
 */
#include "platform/HostName.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Utf16.h"
#else
#include <unistd.h>
#endif

bool hostExecutablePath(std::string& path) {
#ifdef _WIN32
    wchar_t wide[32768];
    DWORD wideLength = GetModuleFileNameW(nullptr, wide, 32768);
    if (wideLength == 0 || wideLength >= 32768) return false;
    path = utf8(std::wstring(wide, wideLength));
    return true;
#else
    char buffer[1024];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink cuts a long path without an error, so a full buffer counts as failure: 1023 bytes
    // still pass.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof(buffer))) return false;
    path.assign(buffer, static_cast<size_t>(length));
    return true;
#endif
}
