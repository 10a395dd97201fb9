#include "audio/PlayCDDAData.h"

#include <sstream>

void CDDAData::setVolume(const std::string& text) {
    std::istringstream in(text);
    double percent = 0;
    if (!(in >> percent)) {
        volume = 1.0f;
        return;
    }
    double gain = percent / 100.0;
    volume = static_cast<float>(gain < 0 ? 0.0 : gain > 1.0 ? 1.0 : gain);
}

void CDDAData::setRepeatMode(const std::string& text) {
    if (text == "repeatOne")
        repeatMode = 1;
    else if (text == "playOne")
        repeatMode = 0;
    else
        repeatMode = 2;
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
