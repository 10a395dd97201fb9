#include "plugin/DriveLid.h"

#include <chrono>
#include <cstdlib>

#include "base/SettingsStore.h"

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A number setting; empty or unreadable text, or a negative number, keeps the default.
template <typename Number> Number numberSetting(const char* name, Number fallback) {
    const std::string& text = SettingsStore::value(name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0)) return fallback;
    return static_cast<Number>(value);
}
} // namespace

DriveLid::DriveLid(Clock clock) : clock(clock) {}

void DriveLid::putIn(const std::string& disc) {
    const bool changed = anyDisc && disc != last;
    anyDisc = true;
    last = disc;
    if (!changed) return;
    open = true;
    counting = false;
    calls = 0;
    seconds = numberSetting("lidseconds", 2.5);
    callsNeeded = numberSetting("lidcalls", 60UL);
}

bool DriveLid::readsOpen() {
    if (!open) return false;
    // A drive with no disc in it stays open: games show their "insert disc" screen.
    if (last.empty()) return true;
    const double now = clock();
    if (!counting) {
        counting = true;
        since = now;
    }
    if (++calls > callsNeeded && now - since >= seconds) open = false;
    return open;
}

DriveLid& driveLid() {
    static DriveLid lid(steadySeconds);
    return lid;
}
