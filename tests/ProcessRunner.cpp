#include "tests/ProcessRunner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/TestSupport.h"

ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, const std::string& workingFolder,
                         const std::function<bool()>& interruptWhen) {
    TempFolder scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err"),
                      inPath = scratch.file("in");
    writeFile(inPath, input);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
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
    int raw = 0;
    bool exited = false;
    if (interruptWhen) {
        // Polled rather than timed: however fast this machine, the signal comes mid-work.
        while (!(exited = waitpid(child, &raw, WNOHANG) == child) && !interruptWhen()) usleep(500);
        if (!exited) kill(child, SIGINT);
    }
    if (!exited) waitpid(child, &raw, 0);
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

std::function<bool()> fileAppears(const std::string& folder, const std::string& part) {
    return [folder, part] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename().string().find(part) != std::string::npos) return true;
        return false;
    };
}
