/*
 * Puts the environment, temporary-folder and core-count calls of both platforms behind the same
 * functions, one set compiled for each.
 */
#include "platform/Environment.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <io.h>

void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable here.
void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

std::string makeTemporaryFolder(const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + "XXXXXX";
        // This only picks a free name; _mkdir claims it, and fails if somebody took it in between,
        // so the loop draws another.
        if (_mktemp_s(&path[0], path.size() + 1) != 0) return "";
        if (_mkdir(path.c_str()) == 0) return path;
    }
    return "";
}

unsigned usableCores() { return std::max(1u, std::thread::hardware_concurrency()); }
#else
#include <sched.h>
#include <unistd.h>

// The cores this process may run on (taskset, a container's limit), not all the machine's.
unsigned usableCores() {
    cpu_set_t set;
    // The set has a fixed size, too small for a machine with very many cores: the call then fails
    // and the standard library's count, 0 when unknown, is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void setEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string makeTemporaryFolder(const std::string& prefix) {
    std::string path = prefix + "XXXXXX";
    return mkdtemp(&path[0]) ? path : "";
}
#endif
