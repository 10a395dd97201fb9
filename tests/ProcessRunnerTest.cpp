// The test runner's own bounds: a program past its time limit is stopped with everything it
// started and named; chdman alone is tried again after a hang, and not after a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"

namespace {

// A shell script named `name` in the folder; made executable.
std::string script(const TempFolder& folder, const std::string& name, const std::string& body) {
    const std::string path = folder.file(name);
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// The runner keeps its run-wide state in a folder of this test's own while it lives.
class RunnerState {
public:
    RunnerState() { setenv("TARKO_TEST_STATE", state.path().c_str(), 1); }
    ~RunnerState() { unsetenv("TARKO_TEST_STATE"); }

private:
    TempFolder state;
};

bool processGone(pid_t pid) {
    // Bounded: a killed process is reaped by init within moments.
    for (int i = 0; i < 500; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessRunner, aProgramPastItsLimitIsStoppedWithWhatItStartedAndNamed) {
    RunnerState state;
    TempFolder folder;
    const std::string pidFile = folder.file("child.pid");
    const std::string program = script(
        folder, "spinner", "sleep 1000 &\necho $! >'" + pidFile + "'\nwhile :; do :; done\n");
    const ProcessResult r = runProgram({program, "--an", "argument"}, {}, "", "", nullptr, 1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.err.find("spinner did not finish in 1 s: spinner --an argument"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(fileExists(pidFile));
    EXPECT_TRUE(processGone(std::stoi(readFile(pidFile)))) << "the program's own child lives on";
}

TEST(ProcessRunner, chdmanIsTriedAgainAfterAHangButNotAfterAFailure) {
    struct Case {
        const char* name;
        std::string body; // $1: a folder counting the tries
        int status;
        int tries;
        bool timedOut;
    };
    const std::string countTry = "n=$(ls \"$1\" | wc -l); touch \"$1/try$n\"\n";
    const std::vector<Case> cases = {
        {"hangs once", countTry + "[ \"$n\" = 0 ] && exec sleep 1000\necho made\n", 0, 2, false},
        {"fails", countTry + "exit 3\n", 3, 1, false},
        {"hangs every time", countTry + "exec sleep 1000\n", 124, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerState state;
        TempFolder folder, tries;
        const std::string chdman = script(folder, "chdman", c.body);
        const ProcessResult r = runProgram({chdman, tries.path()}, {}, "", "", nullptr, 1);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.timedOut, c.timedOut);
        int made = 0;
        for (int n = 0; n < 5; ++n) made += fileExists(tries.file("try" + std::to_string(n)));
        EXPECT_EQ(made, c.tries);
        if (c.status == 0) {
            EXPECT_EQ(r.out, "made\n");
        }
        if (!c.timedOut) continue;
        EXPECT_NE(r.err.find("chdman did not finish in 1 s: chdman " + tries.path() + " (3 tries)"),
                  std::string::npos)
            << r.err;
        // Later runs in the same test run fail at once, naming the hang.
        const ProcessResult later = runProgram({chdman, tries.path(), "again"}, {}, "", "",
                                               nullptr, 1);
        EXPECT_EQ(later.status, 124);
        EXPECT_NE(later.err.find("chdman hung on every try earlier in this run"),
                  std::string::npos)
            << later.err;
        EXPECT_FALSE(fileExists(tries.file("try3"))) << "chdman was run again";
    }
}

TEST(ProcessRunner, otherProgramsAreNotTriedAgain) {
    RunnerState state;
    TempFolder folder, tries;
    const std::string program =
        script(folder, "flac", "touch \"$1/try$(ls \"$1\" | wc -l)\"\nexec sleep 1000\n");
    const ProcessResult r = runProgram({program, tries.path()}, {}, "", "", nullptr, 1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(fileExists(tries.file("try0")));
    EXPECT_FALSE(fileExists(tries.file("try1")));
}

} // namespace
