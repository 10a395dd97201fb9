// The questions a drive cannot answer with data, and what each export answers instead: a
// drive answers them at once with an error (the host turns -1 into the guest's error
// interrupt), never with a window or a wait. Each kind is told once per disc, as one line
// on standard output. Host thread only.
//
// | export                           | question                         | answer                        |
// |----------------------------------|----------------------------------|-------------------------------|
// | CDRgetTD, CD_GetTD               | track 0                          | the lead-out (no error)       |
// | CDRgetTE                         | track 0                          | the lead-out (no error)       |
// | CDRgetTD, CDRgetTE, CD_GetTD     | a track after the last           | -1, nothing written (noTrack) |
// | CDRreadTrack, CDRreadCDDA,       | before 00:02:00                  | 0 and silence: the lead-in    |
// |   CD_Read                        |                                  |   holds nothing (no error)    |
// | CDRreadTrack                     | at or past the lead-out          | -1 (pastLeadOut); then        |
// |                                  |                                  |   CDRgetBuffer: the zero sector|
// | CDRreadCDDA                      | at or past the lead-out          | -1, the host's 2352 bytes     |
// |                                  |                                  |   silence (pastLeadOut)       |
// | CD_Read                          | at or past the lead-out          | null (pastLeadOut)            |
// | the three reads                  | a sector the image cannot give   | as past the lead-out          |
// |                                  |                                  |   (unreadable)                |
// | CDRplay, CD_Play                 | no audio there, no sound device  | -1 (noPlay)                   |
// | CDRstop, CD_Stop                 | a disc without audio tracks      | -1 (noPlay)                   |
// | CDRgetBufferSub, CD_GetSeek      | subchannel reading off           | null (noSubchannel)           |
// | CDRgetTN                         | no disc                          | bytes 1 and 1, -1 (noDisc)    |
// | CD_GetTN                         | no disc                          | 0, nothing written (noDisc)   |
// | CDRgetStatus                     | no disc, lid closed              | -1, record untouched (noDisc) |
// | CDRgetStatus                     | a swap: the lid reads open       | 0, status 0x10 (no error)     |
// | CDRgetBuffer                     | no disc, or no sector read       | the zero sector, never null   |
// | every other question             | no disc (or its open failed)     | its failure value (noDisc)    |
// | every question                   | anything else raised beneath it  | its failure value (unexpected)|
#pragma once

#include <string>

enum class DriveError { noDisc, noTrack, pastLeadOut, unreadable, noPlay, noSubchannel, unexpected };

// What an export's body throws to answer with its failure value; `question` is the export's
// argument as the trace names it, `detail` adds to the kind's own words.
struct DriveAnswer {
    DriveError kind;
    std::string question;
    std::string detail;
};

[[noreturn]] void refuse(DriveError kind, std::string question = "", std::string detail = "");

// Writes "Drive error: CALL QUESTION: WHAT[: DETAIL]" the first time this kind meets the
// disc in the drive (or the lack of one).
void tellDriveError(const char* call, const DriveAnswer& answer);
// A new host session: every kind may be told again.
void forgetToldDriveErrors();
