#include "platform/HostName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

bool hostExecutablePath(std::string& path) {
    char buffer[1024];
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    if (length == 0 || length >= sizeof(buffer)) return false;
#else
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof(buffer))) return false;
#endif
    path.assign(buffer, static_cast<size_t>(length));
    return true;
}
