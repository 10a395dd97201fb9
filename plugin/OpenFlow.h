// Choosing the image when the host opens the drive: the autorun image, else the
// user's pick in a file chooser. Host thread only.
#pragma once

// Replaces currentDisc with a disc opened on the chosen image; raises when opening fails
// or when nobody can be asked for an image.
void runOpenFlow();

extern const char* const imageFilePattern;
