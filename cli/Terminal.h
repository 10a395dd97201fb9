// What every command of the tool shares: the progress bar on a terminal, Ctrl-C, the exit
// statuses and the one line a failure ends with. The tool's main thread only.
#pragma once

#include <string>
#include <vector>

#include "base/Progress.h"

constexpr int statusFailed = 1;
constexpr int statusMisused = 2;
constexpr int statusCancelled = 130; // as a shell reports Ctrl-C

// While one lives, Ctrl-C makes the progress report a cancel instead of ending the
// process, so a command stops at its next step and takes away what it had not finished.
class CatchInterrupt {
public:
    CatchInterrupt();
    ~CatchInterrupt();
    CatchInterrupt(const CatchInterrupt&) = delete;
    CatchInterrupt& operator=(const CatchInterrupt&) = delete;
    static bool interrupted();

private:
    void (*previous)(int);
};

// A bar on standard error when it is a terminal; Ctrl-C cancels.
class TerminalProgress : public Progress {
public:
    explicit TerminalProgress(std::string title);
    ~TerminalProgress() override;
    void setValue(float fraction) override;
    bool shown() const override { return !CatchInterrupt::interrupted(); }

private:
    CatchInterrupt interrupt;
    std::string title;
    bool draw;
    int shownPercent = -1;
};

// Prints the problem and a pointer to --help; returns statusMisused.
int misused(const std::string& problem);

// One line: the message lines joined, without the line breaks some of them end with.
std::string oneLine(const std::vector<std::string>& parts);
