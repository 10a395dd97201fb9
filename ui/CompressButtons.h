// The configuration window's Compress and Decompress buttons: chooser, command with a
// progress meter, final message. Compress writes our own bz/track pair or a CHD, as the type
// picked in the save chooser says. Host thread only.
#pragma once

void compressButtonCallback();
void decompressButtonCallback();
