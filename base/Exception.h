// The one error type of the library. A failure is shown to the user where it is
// detected and then thrown; only the host boundary and a few readers catch it.
// Any thread may build one; only the host's thread may raise (it shows a dialog).
#pragma once

#include <string>
#include <vector>

class Exception {
public:
    explicit Exception(std::string message) { lines.push_back(std::move(message)); }

    void addLine(std::string line) { lines.push_back(std::move(line)); }
    void setLine(unsigned int sourceLine) { line = sourceLine; }
    void setFile(std::string sourceFile) { file = std::move(sourceFile); }

    const std::vector<std::string>& messageLines() const { return lines; }
    unsigned int sourceLine() const { return line; }
    const std::string& sourceFile() const { return file; }
    // Whether the raising point would have shown it: false where it was raised quietly.
    bool meantToBeShown() const { return meant; }
    void setMeantToBeShown(bool shown) { meant = shown; }

    // Every message line, then "On line: N" and "In file: NAME", each ending in a line feed.
    std::string text() const;

private:
    unsigned int line = 0;
    bool meant = false; // thrown without being raised: never shown
    std::string file;
    std::vector<std::string> lines;
};

// Stamps the location, shows the text through the dialog layer, then throws.
[[noreturn]] void raiseException(Exception error, const char* sourceFile, unsigned int sourceLine);
// Shows an error already stamped (raised quietly on another thread), then throws it here.
[[noreturn]] void showAndThrow(const Exception& error);

// While one lives on a thread, raising there shows nothing: for threads where no dialog
// may open (the sound device's), whose errors are reported another way.
class QuietRaise {
public:
    QuietRaise();
    ~QuietRaise();
    QuietRaise(const QuietRaise&) = delete;
    QuietRaise& operator=(const QuietRaise&) = delete;

private:
    bool previous;
};

// While one lives on a thread, raising there shows nothing either, but an error raised where
// it would have been shown says so (meantToBeShown): for a thread that reads for another,
// which shows the error when it reaches it.
class DeferredRaise {
public:
    DeferredRaise();
    ~DeferredRaise();
    DeferredRaise(const DeferredRaise&) = delete;
    DeferredRaise& operator=(const DeferredRaise&) = delete;

private:
    bool previous;
};

// Each .cpp that raises defines `constexpr const char* raiseSource = "Name";`.
#define RAISE(error) raiseException((error), raiseSource, __LINE__)
