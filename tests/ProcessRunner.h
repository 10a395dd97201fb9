// Runs a built program with extra environment and captures what it prints; optionally
// sends it Ctrl-C (SIGINT) once something it does shows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "", const std::string& workingFolder = "",
                         const std::function<bool()>& interruptWhen = nullptr);

// True once a file whose name holds `part` is in `folder`: the program has begun writing.
std::function<bool()> fileAppears(const std::string& folder, const std::string& part);

// The output lines that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);
