/*
 * Turns the texts of the two audio settings into a gain and a mode number, and picks the player
 * for a track table and opens it on the image.
 */
#include "audio/PlayCDDAData.h"

#include <sstream>

float CDDAData::volumeOf(const std::string& text) {
    std::istringstream in(text);
    double percent = 0;
    if (!(in >> percent)) return 1.0f;
    const double gain = percent / 100.0;
    // Clamped to the range 0 to 1: "75" gives 0.75, "150" gives 1 and "-5" gives 0.
    return static_cast<float>(gain < 0 ? 0.0 : gain > 1.0 ? 1.0 : gain);
}

int CDDAData::repeatModeOf(const std::string& text) {
    if (text == "repeatOne") return 1;
    if (text == "playOne") return 0;
    return 2;
}

std::unique_ptr<CDDAData> createCDDAData(const std::vector<Track>& tracks,
                                         const FileInterface& image) {
    std::unique_ptr<CDDAData> player;
    if (tracks.size() < 3)
        player = std::make_unique<NoCDDAData>();
    else
        player = std::make_unique<PlayCDDAData>(tracks);
    player->openFile(image);
    return player;
}
