// A .m3u playlist: the discs of one game, one image path per line, in disc order.
#pragma once

#include <string>
#include <vector>

struct Playlist {
    std::string path;
    std::vector<std::string> discs; // image paths as found, disc 1 first
    std::vector<size_t> lines;      // the line that names each disc
};

constexpr size_t maxPlaylistDiscs = 64;

// Reads and checks a playlist: every entry exists and is no playlist. Raises "Error reading
// playlist PATH" with the line and what is wrong.
Playlist readPlaylist(const std::string& path);
