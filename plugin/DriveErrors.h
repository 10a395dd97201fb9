// The questions a drive cannot answer with data, and what each export answers instead: a
// drive answers them at once with an error (the host turns -1 into the guest's error
// interrupt), never with a window or a wait. Each kind is told once per disc, as one line
// on standard output. Host thread only.
//
// What each export answers, [the kind told] where it is an error:
//   CDRgetTD, CD_GetTD, CDRgetTE, track 0: the lead-out, as a drive answers.
//   CDRgetTD, CD_GetTD, CDRgetTE, a track after the last: -1, nothing written [noTrack].
//   CDRreadTrack, CDRreadCDDA, CD_Read before 00:02:00: answered, with silence; the lead-in
//     holds nothing.
//   The three reads at or past the lead-out [pastLeadOut], or of a sector the image cannot
//     give [unreadable]: -1 and CDRgetBuffer the zero sector; CDRreadCDDA fills the host's
//     2352 bytes with silence; CD_Read null.
//   CDRplay, CD_Play with no audio there or no sound device, CDRstop and CD_Stop on a disc
//     without audio tracks: -1 [noPlay].
//   CDRgetBufferSub, CD_GetSeek with subchannel reading off: null [noSubchannel].
//   No disc, or its open failed before it had a reader and a table [noDisc]: CDRgetTN bytes
//     1 and 1 and -1; CD_GetTN 0, nothing written; CDRgetStatus -1, the record untouched
//     (after a swap the lid reads open: 0 and status 0x10); CDRgetBuffer the zero sector,
//     never null; every other question its failure value.
//   Anything else raised beneath a question: its failure value [unexpected].
#pragma once

#include <string>

enum class DriveError {
    noDisc,
    noTrack,
    pastLeadOut,
    unreadable,
    noPlay,
    noSubchannel,
    unexpected
};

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
