// cdrtarko convert: any disc the plugin reads, as dumped, into a CHD or into a Redump-style
// cue sheet with one file per track; the discs of a playlist or of a PBP of several into a
// folder, with a playlist naming them. The tool's main thread.
#pragma once

#include <string>
#include <vector>

// Exit statuses verify --dat, convert and the collection commands share: the data track
// matches a game but not the rest; the disc is not in the dat.
constexpr int statusDataTrackOnly = 4;
constexpr int statusNotInDat = 5;

// The arguments after "convert"; returns the exit status. Raises on failure, after
// everything it wrote has been taken away.
int convert(const std::vector<std::string>& arguments);

// "game.cue" → "game"; a name that starts with its only dot stays whole.
std::string withoutExtension(const std::string& name);
// "Game (USA) (Disc 1)" → "Game (USA)": the set's name from one disc's, for the folder and
// playlist of several discs.
std::string setTitle(const std::string& game);

// The command's lines of `cdrtarko --help`.
extern const char* const convertHelp;
