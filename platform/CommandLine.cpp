/*
 * Builds the argument list as strings, on Windows by splitting the wide command line again,
 * elsewhere by copying `argv`.
 */
#include "platform/CommandLine.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "platform/Utf16.h"

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8(std::wstring(wide[i])));
    // The pointers and their strings share one block, so this single call frees both.
    LocalFree(wide);
    return arguments;
}
#else
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
#endif
