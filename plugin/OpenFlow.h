// Choosing the image when the host opens the drive: the autorun image, else the
// user's pick in a file chooser. Host thread only.
#pragma once

#include <optional>
#include <string>

class Dialog;

// Replaces currentDisc with a disc opened on the chosen image; raises when opening fails
// or when nobody can be asked for an image.
void runOpenFlow();
// A new host session: warnings told once per disc may be told again.
void forgetToldWarnings();

// The image the configuration window put in ("Change disc...", or a disc of its list): it
// is opened instead of the autorun image, or of asking, for the rest of the process.
void chooseImageToPutIn(const std::string& path);
// A new autorun image is what the next open puts in.
void forgetImageToPutIn();
const std::string& imageToPutIn();
// After the window closes: with a disc open and another one chosen in the window, the
// new one goes in at once (the lid opens for it). Raises when it cannot be opened.
void putInChosenDisc();

// The image chooser, starting at "lastrun"; after a cancel it asks `question` and shows the
// chooser again on "Yes". Nothing when the answer is "No" or the question is closed.
std::optional<std::string> chooseImage(Dialog& dialog, const char* question);
