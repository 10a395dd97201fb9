// Choosing the image when the host opens the drive: the autorun image, else the
// user's pick in a file chooser. Host thread only.
#pragma once

#include <string>

#include "ui/ConfigControls.h"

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

// What the configuration window may ask of the drive: the calls above, and the disc in it.
DriveControl pluginDrive();
