// The configuration window's Compress and Decompress buttons: chooser, command with a
// progress meter, final message. Host thread only.
#pragma once

void compressButtonCallback();
void decompressButtonCallback();
