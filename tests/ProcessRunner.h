// Runs a built or outside program with extra environment and captures what it prints;
// optionally sends it Ctrl-C (SIGINT) once something it does shows. Every run has a time
// limit: a program past it is killed with its process group, and the result says so.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal; 124 when the time limit ran out
    std::string out;
    std::string err; // ends with the time-limit line when the program was stopped
    bool timedOut = false;
};

// Seconds a program may run: chdman's runs take a second at most, but it sometimes spins
// for ever; everything else gets room for a sanitizer build on a busy machine.
int timeLimitSeconds(const std::string& program);

// chdman alone is run again after a hang, up to three tries; a program that fails is not.
// `limitSeconds` 0 takes timeLimitSeconds().
ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "", const std::string& workingFolder = "",
                         const std::function<bool()>& interruptWhen = nullptr,
                         int limitSeconds = 0);

// True once a file whose name holds `part` is in `folder`: the program has begun writing.
std::function<bool()> fileAppears(const std::string& folder, const std::string& part);

// The output lines that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);
