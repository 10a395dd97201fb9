// Choosing the image when the host opens the drive: the autorun image, else the
// user's pick in a file chooser. Host thread only.
#pragma once

#include <optional>
#include <string>

class Dialog;

// Replaces currentDisc with a disc opened on the chosen image; raises when opening fails
// or when nobody can be asked for an image.
void runOpenFlow();

extern const char* const imageFilePattern;

// The image chooser, starting at "lastrun"; after a cancel it asks `question` and shows the
// chooser again on "Yes". Nothing when the answer is "No" or the question is closed.
std::optional<std::string> chooseImage(Dialog& dialog, const char* question);
