/*
 * Turns a detected failure into a throw, stamped with its place and shown in a dialog first unless
 * a flag of the raising thread, set by a guard object for its lifetime, holds the dialog back.
 */
#include "base/Exception.h"

#include "platform/Dialog.h"

std::string Exception::text() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    out += "On line: " + std::to_string(line) + "\n";
    out += "In file: " + file + "\n";
    return out;
}

namespace {
thread_local bool raiseQuietly = false;
thread_local bool raiseDeferred = false;
}

// Guards nest: each restores the flag it found, so an outer one stays in force.
DeferredRaise::DeferredRaise() : previous(raiseDeferred) { raiseDeferred = true; }
DeferredRaise::~DeferredRaise() { raiseDeferred = previous; }

QuietRaise::QuietRaise() : previous(raiseQuietly) { raiseQuietly = true; }
QuietRaise::~QuietRaise() { raiseQuietly = previous; }

void raiseException(Exception error, const char* sourceFile, unsigned int sourceLine) {
    error.setLine(sourceLine);
    error.setFile(sourceFile);
    // Only the quiet flag clears the mark; a deferred error keeps it.
    error.setMeantToBeShown(!raiseQuietly);
    if (raiseQuietly || raiseDeferred) throw error;
    showAndThrow(error);
}

void showAndThrow(const Exception& error) {
    dialogs().message(error.text());
    throw error;
}
