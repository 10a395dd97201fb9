/*
 * Turns Ctrl-C into a flag that running commands poll, draws the percentage bar on standard error
 * and joins error messages into one line. The signal handler does nothing but set the flag;
 * TerminalProgress::shown() reads it, and the command stops itself. The code here does not reset
 * the flag, so once it is set, later progress objects report a cancel too.
 */
#include "cli/Terminal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace {
// Read by worker threads too: a lock-free atomic, which a signal handler may also set.
std::atomic<int> interruptSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");
void onInterrupt(int) { interruptSeen = 1; }
} // namespace

CatchInterrupt::CatchInterrupt() : previous(std::signal(SIGINT, onInterrupt)) {
    if (previous == SIG_ERR) previous = SIG_DFL;
}

CatchInterrupt::~CatchInterrupt() { std::signal(SIGINT, previous); }

bool CatchInterrupt::interrupted() { return interruptSeen != 0; }

TerminalProgress::TerminalProgress(std::string title) : title(std::move(title)), draw(isatty(2)) {}

TerminalProgress::~TerminalProgress() {
    if (draw && shownPercent >= 0) std::fputs("\n", stderr);
}

void TerminalProgress::setValue(float fraction) {
    int percent = static_cast<int>(fraction * 100);
    // Draws again only when the whole percent changes: 0.75 gives 75 and 37 marks, and a later
    // 0.755 prints nothing.
    if (!draw || percent == shownPercent) return;
    shownPercent = percent;
    std::string bar(static_cast<size_t>(percent / 2), '#');
    std::fprintf(stderr, "\r%s [%-50s] %3d%%", title.c_str(), bar.c_str(), percent);
}

int misused(const std::string& problem) {
    std::cerr << "cdrtarko: " << problem << " (see 'cdrtarko --help')\n";
    return statusMisused;
}

std::string oneLine(const std::vector<std::string>& parts) {
    std::string line;
    for (std::string part : parts) {
        while (!part.empty() && part.back() == '\n') part.pop_back();
        for (char& c : part)
            if (c == '\n') c = ' ';
        line += (line.empty() ? "" : ": ") + part;
    }
    return line;
}
