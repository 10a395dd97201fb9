// cdrtarko verify --dat and convert over whole collections: every disc found once under
// folders (or given as images), whatever its format, then verified against a dump
// catalogue or converted, several discs at a time. Runs on the tool's main thread; each
// disc is read on a worker thread of its own, and one disc that fails never stops the rest.
#pragma once

#include <string>
#include <vector>

// Whether the arguments after "verify" ask for a collection (several paths, a folder, or
// an option only a collection takes) rather than one image's verify --dat.
bool isCollectionVerify(const std::vector<std::string>& arguments);
// The same for the arguments after "convert": more than one image, or a folder.
bool isCollectionConvert(const std::vector<std::string>& arguments);

// The arguments after the command; return the exit status.
int verifyCollection(const std::vector<std::string>& arguments);
int convertCollection(const std::vector<std::string>& arguments);

// The commands' lines of `cdrtarko --help`.
extern const char* const collectionHelp;
