// The suites other than the window's run under a display too (the test command starts
// one), where a raise in the test process itself would open a message box that nobody
// closes; there it prints instead. Programs the tests start get only the environment the
// test names (tests/ProcessRunner).
#include <cstdlib>

namespace {
const bool headless = [] { return setenv("TARKOCDR_NO_GUI", "1", 1) == 0; }();
} // namespace
