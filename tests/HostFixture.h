// Tests that run the built plugin in the host stand-in, and the command-line tool, as
// separate processes with a settings file of their own and no display.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"

class HostTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::map<std::string, std::string> environment{
        {"TARKOCDR_SETTINGS", folder.file("settings")},
        {"TARKOCDR_NO_GUI", "1"},
        {"SDL_AUDIODRIVER", "dummy"},
    };

    ProcessResult host(const std::vector<std::string>& commands, const std::string& cwd = "",
                       const std::string& hostProgram = TARKO_HOST) {
        std::vector<std::string> arguments{hostProgram, TARKO_PLUGIN};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        return runProgram(arguments, environment, "", cwd);
    }

    ProcessResult tool(const std::vector<std::string>& toolArguments) {
        std::vector<std::string> arguments{TARKO_TOOL};
        arguments.insert(arguments.end(), toolArguments.begin(), toolArguments.end());
        return runProgram(arguments, environment);
    }

    void setSetting(const std::string& name, const std::string& value) {
        ProcessResult r = tool({"config", "set", name, value});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void setAutorun(const std::string& path) { setSetting("autorun", path); }

    // What the host answers to `commands` with `image` as the disc it opens; a run that
    // fails fails the test.
    std::vector<std::string> answersTo(const std::string& image,
                                       const std::vector<std::string>& commands) {
        setAutorun(image);
        ProcessResult r = host(commands);
        EXPECT_EQ(r.status, 0) << r.err;
        return answers(r);
    }
    // The same answers, one a line.
    std::string answerLines(const std::string& image, const std::vector<std::string>& commands) {
        std::string lines;
        for (const std::string& line : answersTo(image, commands)) lines += line + "\n";
        return lines;
    }

    // CD audio written to a file by SDL's disk driver.
    std::string audioFile = folder.file("audio.raw");
    static constexpr size_t deviceBuffer = 9408;

    void captureAudio() {
        environment["SDL_AUDIODRIVER"] = "disk";
        environment["SDL_DISKAUDIOFILE"] = audioFile;
        environment["SDL_DISKAUDIODELAY"] = "1";
    }

    // The audio the device wrote, from the first buffer that is not the start-up silence.
    std::string capturedAudio(size_t bytes) {
        const std::string written = readFile(audioFile);
        std::filesystem::remove(audioFile);
        const size_t sound = written.find_first_not_of('\0');
        const size_t start =
            sound == std::string::npos ? written.size() : sound / deviceBuffer * deviceBuffer;
        return written.size() >= start + bytes ? written.substr(start, bytes) : "short";
    }

    // The host stand-in under another executable name (the name picks the time layout).
    std::string hostNamed(const std::string& name) {
        std::string copy = folder.file(name);
        std::filesystem::copy_file(TARKO_HOST, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        return copy;
    }

    // A report as the trace writes it for a host's question the drive could not answer: one
    // line, the report's lines joined by ": ".
    static std::string asTraceLine(const std::string& report) {
        std::string line;
        std::istringstream in(report);
        for (std::string part; std::getline(in, part);)
            if (!part.empty()) line += (line.empty() ? "" : ": ") + part;
        return line;
    }

    // The lines that answer commands, without the plugin's own trace lines.
    static std::vector<std::string> answers(const ProcessResult& r) {
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("CDInterface::", 0) == 0) continue;
            for (const char* prefix : {"CD", "id ", "verify", "bytes", "copy", "dump", "waitidle",
                                       "fds", "waitaudio", "run "})
                if (line.rfind(prefix, 0) == 0) {
                    lines.push_back(line);
                    break;
                }
        }
        return lines;
    }
};
