/*
 * Builds the plugin's identity in two forms: a fixed-layout byte record for the host and a
 * readable text for the About box.
 */
#include "plugin/About.h"

#include <SDL/SDL.h>
#include <bzlib.h>
#include <cstring>
#include <sstream>

#include "platform/Dialog.h"

void fillAboutRecord(unsigned char* record) {
    // Clearing first also ends the strings, since the copies below leave out their nulls: the
    // description is exactly 26 characters.
    std::memset(record, 0, aboutRecordBytes);
    record[0] = 5;
    record[1] = 7;
    record[2] = 1;
    record[3] = 0;
    std::memcpy(record + 4, "tko", 3);
    std::memcpy(record + 68, "Tarko cd disk image driver", 26);
    std::memcpy(record + 132, "tko", 3);
}

std::string aboutText() {
    std::ostringstream text;
    // Asks the loaded library, not the headers, for its version. Its parts are byte-sized, so
    // without the int casts the stream would print them as characters.
    const SDL_version* sdl = SDL_Linked_Version();
    text << libraryName << ", derived from an earlier open-source CD image plugin\n"
         << "with some features adapted from another CD-ROM image plugin\n"
         << "BZIP2 " << BZ2_bzlibVersion() << ", " << toolkitVersion() << " SDL " << int(sdl->major)
         << "." << int(sdl->minor) << "." << int(sdl->patch) << "\n";
    return text.str();
}
