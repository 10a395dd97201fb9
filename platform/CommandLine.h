// The command-line tool's arguments as UTF-8, for the tool only (the plugin has none).
#pragma once

#include <string>
#include <vector>

// Windows hands `argv` in the ANSI code page, which loses names in other scripts: there
// they come from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);
