/*
 * Starts a program in a child process with files as its standard streams, waits for it under a
 * time limit and returns its status and output. runProgram prepares the files and decides on
 * retries, runOnce forks and executes, and waitFor polls, interrupts and kills. An Attempt carries
 * the raw wait status back up, and only runProgram turns it into the status callers see. Runs
 * share one piece of state, a marker file on disk, so a chdman hang in one test process also stops
 * chdman runs in later processes that use the same folder.
 */
#include "tests/ProcessRunner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int chdmanTries = 3;

std::string programName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line = arguments.empty() ? "" : programName(arguments[0]);
    for (size_t i = 1; i < arguments.size(); ++i) line += " " + arguments[i];
    return line;
}

// Once chdman has hung on every try, later runs in the same ctest run fail at once rather
// than each spending minutes on it; ctest's first test clears the folder.
std::string testState() {
    // Read on each call, so a test that sets the variable moves the marker from then on. Unset and
    // empty both fall back to the folder compiled in.
    const char* folder = std::getenv("TARKO_TEST_STATE");
    return folder && *folder ? folder : TARKO_TEST_STATE;
}
std::string chdmanHungMarker() { return testState() + "/chdman-hung"; }

struct Attempt {
    // As waitpid fills it in. Once timedOut is set it may only show the signal sent from here, so
    // check timedOut first.
    int raw = 0;
    bool timedOut = false;
};

// Polls for the child's end: a fast program is not held up, a slow one costs no core.
Attempt waitFor(pid_t child, int limitSeconds, const std::function<bool()>& interruptWhen) {
    Attempt attempt;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    // Doubles from 100 us up to 12.8 ms, then stays at 20 ms. With interruptWhen the wait is a
    // fixed 500 us instead, so the moment to interrupt is not slept through.
    auto pause = std::chrono::microseconds(100);
    bool interrupted = false;
    for (;;) {
        if (waitpid(child, &attempt.raw, WNOHANG) == child) return attempt;
        // Polled rather than timed: however fast this machine, the signal comes mid-work.
        if (interruptWhen && !interrupted && interruptWhen()) {
            kill(child, SIGINT);
            interrupted = true;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(interruptWhen ? std::chrono::microseconds(500) : pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // Set before the signals go out: a program that answers SIGTERM by exiting with 0 still counts
    // as timed out.
    attempt.timedOut = true;
    // The whole group: a host's or a script's own children go too.
    kill(-child, SIGTERM);
    const Clock::time_point grace = Clock::now() + std::chrono::seconds(2);
    while (waitpid(child, &attempt.raw, WNOHANG) != child) {
        if (Clock::now() >= grace) {
            kill(-child, SIGKILL);
            waitpid(child, &attempt.raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may have ended within the grace period while others in its group ignored SIGTERM;
    // this reaches them.
    kill(-child, SIGKILL);
    return attempt;
}

Attempt runOnce(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment,
                const std::string& inPath, const std::string& outPath,
                const std::string& errPath, const std::string& workingFolder,
                const std::function<bool()>& interruptWhen, int limitSeconds) {
    // Text still buffered here would be copied into the child by fork and written a second time
    // when freopen flushes it there.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(125);
        // The test process's own switch is not the program's: a program gets the windows
        // unless the test says otherwise.
        unsetenv("TARKOCDR_NO_GUI");
        // Comes after the unsetenv, so a test can still hand TARKOCDR_NO_GUI to the program
        // through the map.
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        // "wb" empties the files, so after a retry they hold the last try's output alone, and each
        // try reads the input from its start.
        if (!freopen(inPath.c_str(), "rb", stdin) || !freopen(outPath.c_str(), "wb", stdout) ||
            !freopen(errPath.c_str(), "wb", stderr))
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, and chdir has already happened: a relative arguments[0] is
        // looked up from workingFolder.
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) {
        Attempt failed;
        // Shaped like the wait status of a program that exited with 127, so a failed fork reads
        // the same as a failed execv.
        failed.raw = 127 << 8;
        return failed;
    }
    // Both sides set the group, so it is set before either needs it.
    setpgid(child, child);
    return waitFor(child, limitSeconds, interruptWhen);
}

} // namespace

int timeLimitSeconds(const std::string& program) {
    return programName(program) == "chdman" ? 60 : 240;
}

ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, const std::string& workingFolder,
                         const std::function<bool()>& interruptWhen, int limitSeconds) {
    ProcessResult result;
    if (arguments.empty()) return result;
    const std::string name = programName(arguments[0]);
    const bool isChdman = name == "chdman";
    const int limit = limitSeconds > 0 ? limitSeconds : timeLimitSeconds(arguments[0]);
    const std::string command = commandLine(arguments);
    if (isChdman && fileExists(chdmanHungMarker())) {
        result.status = 124;
        result.timedOut = true;
        result.err = "chdman hung on every try earlier in this run (" +
                     readFile(chdmanHungMarker()) + "); not run again: " + command + "\n";
        std::fprintf(stderr, "%s", result.err.c_str());
        return result;
    }
    const std::string stopped =
        name + " did not finish in " + std::to_string(limit) + " s: " + command;
    TempFolder scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err"),
                      inPath = scratch.file("in");
    writeFile(inPath, input);
    const int tries = isChdman ? chdmanTries : 1;
    Attempt attempt;
    for (int attemptNumber = 1; attemptNumber <= tries; ++attemptNumber) {
        attempt = runOnce(arguments, environment, inPath, outPath, errPath, workingFolder,
                          interruptWhen, limit);
        if (!attempt.timedOut) break;
        // In the test's own output, so a run shows each retry.
        if (attemptNumber < tries)
            std::fprintf(stderr, "%s (try %d of %d; trying again)\n", stopped.c_str(),
                         attemptNumber, tries);
        else if (isChdman) {
            // Reached only after the last try hung. The marker's text is the command, which the
            // early return above quotes to later callers.
            std::filesystem::create_directories(testState());
            writeFile(chdmanHungMarker(), command);
        }
    }
    // The time limit is tested first because raw then describes the kill. Otherwise a program
    // ended by SIGINT, signal 2, gives 128 + 2 = 130.
    result.status = attempt.timedOut ? 124
                    : WIFEXITED(attempt.raw) ? WEXITSTATUS(attempt.raw)
                                             : 128 + WTERMSIG(attempt.raw);
    result.timedOut = attempt.timedOut;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    if (attempt.timedOut) {
        std::string line = stopped;
        if (tries > 1) line += " (" + std::to_string(tries) + " tries)";
        std::fprintf(stderr, "%s\n", line.c_str());
        result.err += "\n" + line + "\n";
    }
    return result;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// The folder and part are copied into the returned function, which outlives this call. A folder
// that does not exist yet sets the error code and counts as "not yet".
std::function<bool()> fileAppears(const std::string& folder, const std::string& part) {
    return [folder, part] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename().string().find(part) != std::string::npos) return true;
        return false;
    };
}
