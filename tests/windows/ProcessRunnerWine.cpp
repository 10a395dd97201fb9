// Under Wine the suites run no outside program (chdman and the audio tools are Linux's); a
// test that asks for one gets a failure it can show.
#include "tests/ProcessRunner.h"

int timeLimitSeconds(const std::string&) { return 0; }

ProcessResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>&, const std::string&,
                         const std::string&, const std::function<bool()>&, int) {
    ProcessResult result;
    result.status = 127;
    result.err = "no program is run under Wine: " + (arguments.empty() ? "" : arguments[0]);
    return result;
}
