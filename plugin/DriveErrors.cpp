#include "plugin/DriveErrors.h"

#include <cstdio>
#include <set>

#include "disc/CDInterface.h"
#include "disc/DiscImage.h"

namespace {

const struct {
    DriveError kind;
    const char* says;
} kinds[] = {
    {DriveError::noDisc, "no disc in the drive"},
    {DriveError::noTrack, "no such track"},
    {DriveError::pastLeadOut, "past the lead-out"},
    {DriveError::unreadable, "the image cannot give this sector"},
    {DriveError::noPlay, "no CD audio to play there"},
    {DriveError::noSubchannel, "no subchannel: \"Read subchannel data\" is off"},
    {DriveError::unexpected, "unexpected error"},
};

const char* wordsFor(DriveError kind) {
    for (const auto& row : kinds)
        if (row.kind == kind) return row.says;
    return "unexpected error";
}

// A host closes and opens the drive at every pause: the disc is known by its image, so a
// resume does not tell again what the disc was already told.
std::string toldFor;
std::set<DriveError> told;

} // namespace

void refuse(DriveError kind, std::string question, std::string detail) {
    throw DriveAnswer{kind, std::move(question), std::move(detail)};
}

void tellDriveError(const char* call, const DriveAnswer& answer) {
    static const std::string none;
    const std::string& disc = currentDisc ? currentDisc->description().discImage : none;
    if (disc != toldFor) {
        told.clear();
        toldFor = disc;
    }
    if (!told.insert(answer.kind).second) return;
    std::string line = std::string("Drive error: ") + call;
    if (!answer.question.empty()) line += " " + answer.question;
    line += std::string(": ") + wordsFor(answer.kind);
    if (!answer.detail.empty()) line += ": " + answer.detail;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void forgetToldDriveErrors() {
    told.clear();
    toldFor.clear();
}
