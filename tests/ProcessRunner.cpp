/*
 * Runs a program in a forked child whose standard streams are files in a scratch folder, waits for
 * it to end and returns its status and output. Files instead of pipes mean that a child printing a
 * lot never blocks on the waiting parent.
 */
#include "tests/ProcessRunner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/TestSupport.h"

ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, const std::string& workingFolder,
                         int interruptAfterMs) {
    TempFolder scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err"),
                      inPath = scratch.file("in");
    writeFile(inPath, input);
    // Empties the parent's stdio buffers before the fork; otherwise the child would inherit
    // pending text and print it a second time.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child leaves with _exit, skipping the parent's exit handlers. 125 stands for the
        // folder, 126 for the streams and 127 for the program that could not be started.
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(125);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (!freopen(inPath.c_str(), "rb", stdin) || !freopen(outPath.c_str(), "wb", stdout) ||
            !freopen(errPath.c_str(), "wb", stderr))
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (interruptAfterMs >= 0) {
        usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
        kill(child, SIGINT);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    ProcessResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}
