/*
 * Turns the text of a .toc sheet into tracks made of runs, and those into the layout that
 * finishLayout builds a table from. parse splits the whole text into tokens, then Reader walks
 * them once and fills sheetTracks with runs whose lengths are still in bytes. The caller takes
 * fileRuns, finds a size for every run in it and hands the sizes to resolve in that same order.
 * resolve turns bytes into blocks and finds where each track's INDEX 00 and 01 fall. It writes its
 * results back into the runs, so pointers from fileRuns show them as well. Errors leave through
 * TocSheet::fail.
 */
#include "layout/TocParser.h"

#include <algorithm>

#include "base/CDTime.h"
#include "base/Exception.h"
#include "file/FileInterface.h"

namespace {
constexpr const char* raiseSource = "TocParser";
// A sample here is 4 bytes (two channels of 16 bits), so 588 of them fill one 2352-byte sector.
constexpr uint32_t samplesPerBlock = 588;
// Added to the block size of a track or ZERO statement with RW or RW_RAW: 2352 + 96 = 2448 bytes a
// block.
constexpr uint32_t subchannelBlockBytes = 96;
// Far past any disc: keeps every product of a length and a block size inside 64 bits.
constexpr uint64_t largestNumber = uint64_t(1) << 40;
// Keeps an MSF well inside 32 bits: 999:59:74 is 4499999 blocks. The disc's own limit of 100
// minutes is checked later, in resolve.
constexpr uint32_t largestMinute = 999;

// The kind keeps a quoted "TRACK" apart from the statement TRACK. A text value has its quotes and
// escapes already taken out; a brace keeps its own character as value, so that error messages can
// show it.
struct Token {
    enum Kind { word, text, open, close } kind = word;
    std::string value;
    size_t line = 0;
};

// blockBytes is what one sector takes in the file, before any subchannel bytes are added.
struct Mode {
    const char* name;
    uint32_t blockBytes;
    bool audio;
};
// MODE0 is listed although handleTrack refuses it as a track mode, because a ZERO statement may
// still name it for its block size.
const Mode modes[] = {
    {"AUDIO", 2352, true},        {"MODE0", 2336, false},          {"MODE1", 2048, false},
    {"MODE1_RAW", 2352, false},   {"MODE2", 2336, false},          {"MODE2_FORM1", 2048, false},
    {"MODE2_FORM2", 2324, false}, {"MODE2_FORM_MIX", 2336, false}, {"MODE2_RAW", 2352, false},
};

// The match is exact, case included. Null is an ordinary answer for handleZero, where the mode may
// be left out, but an error for handleTrack.
const Mode* findMode(const std::string& word) {
    for (const Mode& mode : modes)
        if (word == mode.name) return &mode;
    return nullptr;
}

bool isSubchannelMode(const std::string& word) { return word == "RW" || word == "RW_RAW"; }

// An empty word is no number. std::all_of alone would accept it, and std::stoull would then throw
// its own exception instead of a line error.
bool isDigits(const std::string& word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looks at the first character alone, which is enough to tell an optional length from the next
// statement. A word such as 12x passes here and is refused by number or msf.
bool isLength(const Token& token) {
    return token.kind == Token::word && !token.value.empty() && token.value[0] >= '0' &&
           token.value[0] <= '9';
}

// Reads the tokens and checks each statement as it goes; a track's lengths in blocks wait
// for resolve, since a run may go to the end of its file.
class Reader {
public:
    Reader(const TocSheet& sheet, std::vector<Token> tokens, std::vector<TocTrack>& tracks)
        : sheet(sheet), tokens(std::move(tokens)), tracks(tracks) {}

    void run() {
        while (at < tokens.size() && !isTrack()) handleHeader();
        while (at < tokens.size()) handleTrack();
        if (tracks.empty()) sheet.fail(0, "no TRACK statement");
        for (const TocTrack& track : tracks)
            if (track.runs.empty())
                sheet.fail(track.line, "track " + std::to_string(track.number) + " has no data");
    }

private:
    const TocSheet& sheet;
    // Not changed once reading starts: take hands out references into this vector, and handlers
    // hold them while they take further tokens.
    std::vector<Token> tokens;
    std::vector<TocTrack>& tracks;
    // The next token to read. A statement's handler starts with its keyword already passed and
    // leaves this on the first token it does not use.
    size_t at = 0;
    int firstTrack = 1;
    // Whether the track so far has FILE/SILENCE (audio) or DATAFILE/ZERO statements.
    bool sampleStatements = false, blockStatements = false;

    // Does not test for the end of the tokens, so callers compare `at` with the size first.
    bool isTrack() const { return tokens[at].kind == Token::word && tokens[at].value == "TRACK"; }
    // Past the end this gives the last token's line, so a statement cut short by the end of the
    // text still gets a place in the message. It needs at least one token.
    size_t line() const { return at < tokens.size() ? tokens[at].line : tokens.back().line; }
    bool next(const char* word) const {
        return at < tokens.size() && tokens[at].kind == Token::word && tokens[at].value == word;
    }

    // The reference stays good while later tokens are taken, as taking moves the position and not
    // the vector.
    const Token& take(const char* what) {
        if (at >= tokens.size()) sheet.fail(line(), std::string("missing ") + what);
        return tokens[at++];
    }
    std::string takeText(const char* what) {
        const Token& token = take(what);
        if (token.kind != Token::text)
            sheet.fail(token.line,
                       std::string("expected ") + what + ", found '" + token.value + "'");
        return token.value;
    }

    // The digit and size checks come before std::stoull, which would throw std::out_of_range on a
    // very long number. Thirteen digits suffice, as 2^40 is 1099511627776; longer words are
    // refused even if they start with zeros.
    uint64_t number(const Token& token) const {
        if (!isDigits(token.value) || token.value.size() > 13 ||
            std::stoull(token.value) > largestNumber)
            sheet.fail(token.line, "bad number '" + token.value + "'");
        return std::stoull(token.value);
    }
    // m:s:f in blocks; s 0-59, f 0-74.
    uint32_t msf(const Token& token) const {
        const std::string& word = token.value;
        uint64_t field[3];
        size_t from = 0;
        // Minutes and seconds end at a colon, and frames take the rest of the word. With too few
        // colons a part comes out empty, and with too many the last part holds a colon; isDigits
        // refuses both.
        for (int i = 0; i < 3; ++i) {
            const size_t end = i < 2 ? word.find(':', from) : word.size();
            const std::string part =
                end == std::string::npos ? std::string() : word.substr(from, end - from);
            if (!isDigits(part) || part.size() > 4)
                sheet.fail(token.line, "bad MSF '" + word + "'");
            field[i] = std::stoull(part);
            from = end + 1;
        }
        if (field[0] > largestMinute || field[1] > 59 || field[2] >= framesPerSecond)
            sheet.fail(token.line, "bad MSF '" + word + "'");
        // For example 00:02:10 gives (0 * 60 + 2) * 75 + 10 = 160 blocks.
        return uint32_t((field[0] * 60 + field[1]) * framesPerSecond + field[2]);
    }
    uint32_t takeMsf(const char* what) {
        const Token& token = take(what);
        if (!isLength(token)) sheet.fail(token.line, std::string("expected ") + what);
        return msf(token);
    }
    // A length in `unit`s, or an MSF in blocks of `blockUnits` units.
    uint64_t takeLength(const char* what, uint64_t blockUnits) {
        const Token& token = take(what);
        if (!isLength(token))
            sheet.fail(token.line,
                       std::string("expected ") + what + ", found '" + token.value + "'");
        // A colon decides the unit. With blockUnits 588, 00:02:00 is 150 * 588 = 88200 samples,
        // while a plain 88200 is taken as samples already.
        if (token.value.find(':') != std::string::npos) return msf(token) * blockUnits;
        return number(token);
    }

    // Braces are matched; strings were read whole, so braces inside them do not count.
    void skipBlock() {
        // Kept so that an unterminated block is reported where it starts and not at the end of the
        // text.
        const size_t first = line();
        if (at >= tokens.size() || tokens[at].kind != Token::open)
            sheet.fail(first, "CD_TEXT needs a '{' block");
        // The first token is known to be an open brace, so depth is 1 after the first pass, and
        // the loop ends just behind the brace that matches it. Nested blocks only raise the depth
        // for a while.
        int depth = 0;
        do {
            if (at >= tokens.size()) sheet.fail(first, "unterminated CD_TEXT block");
            if (tokens[at].kind == Token::open) ++depth;
            if (tokens[at].kind == Token::close) --depth;
            ++at;
        } while (depth > 0);
    }

    [[noreturn]] void unknown(const Token& token) const {
        sheet.fail(token.line, "unknown statement '" + token.value + "'");
    }

    void handleHeader() {
        const Token& token = tokens[at++];
        const std::string& word = token.value;
        if (token.kind != Token::word) unknown(token);
        if (word == "CD_DA" || word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_I") return;
        if (word == "CATALOG") {
            takeText("a catalog number");
        } else if (word == "CD_TEXT") {
            skipBlock();
        } else if (word == "FIRST_TRACK_NO") {
            // Sets the number of the first track in the sheet; handleTrack counts on from it.
            const uint64_t first = number(take("a track number"));
            if (first < 1 || first > 99) sheet.fail(token.line, "bad first track number");
            firstTrack = int(first);
        } else {
            unknown(token);
        }
    }

    TocTrack& track() { return tracks.back(); }

    void handleTrack() {
        const size_t trackLine = tokens[at++].line;
        const Token& modeWord = take("a track mode");
        const Mode* mode = findMode(modeWord.value);
        if (!mode) sheet.fail(modeWord.line, "unknown track mode '" + modeWord.value + "'");
        // Mode 0 sectors hold nothing to build a sector around.
        if (std::string(mode->name) == "MODE0")
            sheet.fail(modeWord.line, "TRACK MODE0 (2336 bytes of zeros a sector) is not read");
        // Tested before the track is added: starting from 1, the 99th track sees 1 + 98 = 99 and
        // passes, the next sees 100 and fails.
        if (firstTrack + int(tracks.size()) > 99) sheet.fail(trackLine, "more than 99 tracks");
        tracks.emplace_back();
        track().number = firstTrack + int(tracks.size()) - 1;
        track().audio = mode->audio;
        track().mode = mode->name;
        track().sectorBytes = mode->blockBytes;
        track().line = trackLine;
        // The subchannel mode is optional, so the token is taken only if it is one. It has to be
        // settled before any statement of the track is read, because addRun copies it and the
        // block size into every run.
        if (at < tokens.size() && isSubchannelMode(tokens[at].value)) {
            if (mode->blockBytes != sectorBytes)
                sheet.fail(modeWord.line, "TRACK " + modeWord.value + " " + tokens[at].value +
                                              ": subchannel is read only after 2352-byte sectors");
            track().subchannel =
                tokens[at++].value == "RW" ? TocSubchannel::packed : TocSubchannel::raw;
        }
        // Samples and blocks may not mix within a track, but the next track is free to choose
        // again.
        sampleStatements = blockStatements = false;
        while (at < tokens.size() && !isTrack()) handleTrackStatement();
    }

    // Goes by the last track added, the one being read: 2352 for plain AUDIO, 2448 for AUDIO RW.
    uint32_t trackBlockBytes() const {
        return tracks.back().sectorBytes +
               (tracks.back().subchannel == TocSubchannel::none ? 0 : subchannelBlockBytes);
    }

    void handleTrackStatement() {
        const Token& token = tokens[at++];
        const std::string& word = token.value;
        if (token.kind != Token::word) unknown(token);
        if (word == "NO") {
            // NO is a word of its own, so the flag it denies is the next token and must be taken
            // here, or it would be read as a statement.
            const Token& flag = take("COPY or PRE_EMPHASIS");
            if (flag.value != "COPY" && flag.value != "PRE_EMPHASIS") unknown(flag);
        } else if (word == "COPY" || word == "PRE_EMPHASIS" || word == "TWO_CHANNEL_AUDIO" ||
                   word == "FOUR_CHANNEL_AUDIO") {
        } else if (word == "ISRC") {
            takeText("an ISRC");
        } else if (word == "CD_TEXT") {
            skipBlock();
        } else if (word == "FILE" || word == "AUDIOFILE") {
            handleFile(token.line);
        } else if (word == "DATAFILE") {
            handleDataFile(token.line);
        } else if (word == "ZERO") {
            handleZero(token.line);
        } else if (word == "SILENCE") {
            handleSilence(token.line);
        } else if (word == "PREGAP") {
            handlePregap(token.line);
        } else if (word == "START") {
            handleStart(token.line);
        } else if (word == "END") {
            // The post-gap changes no index the host sees.
            if (at < tokens.size() && isLength(tokens[at])) takeMsf("a time");
        } else if (word == "INDEX") {
            handleIndex(token.line);
        } else if (word == "FIFO") {
            sheet.fail(token.line, "FIFO/stdin input not supported");
        } else {
            unknown(token);
        }
    }

    // cdrdao keeps a track's statements of one kind: samples or blocks.
    void kindOfStatement(bool samples, size_t statementLine) {
        (samples ? sampleStatements : blockStatements) = true;
        // Both flags are kept because the kind of the track is not known until its first such
        // statement. DATAFILE in an AUDIO track is fine on its own but not after FILE, SILENCE or
        // PREGAP there.
        if (sampleStatements && blockStatements)
            sheet.fail(statementLine, "track " + std::to_string(track().number) +
                                          ": mixed audio and data statements");
    }

    // Starts a run with what it inherits from the track. Adding another run to the track may move
    // the earlier ones, so use the reference before the next call.
    TocRun& addRun(size_t statementLine) {
        track().runs.emplace_back();
        TocRun& run = track().runs.back();
        run.line = statementLine;
        run.blockBytes = trackBlockBytes();
        run.cooked = tocCookedSector(track().mode);
        run.subchannel = track().subchannel;
        return run;
    }

    // Clearing zeros is what makes this a file run: fileRuns then lists it, and resolve expects a
    // size for it.
    void nameFile(TocRun& run, size_t statementLine) {
        run.zeros = false;
        run.name = takeText("a file name");
        if (run.name == "-") sheet.fail(statementLine, "FIFO/stdin input not supported");
        for (const char* coded : {".mp3", ".ogg", ".flac"})
            if (endsWithNoCase(run.name, coded))
                sheet.fail(statementLine, "compressed audio file '" + run.name + "' not supported");
    }

    void checkNotEmpty(uint64_t length, size_t statementLine) const {
        if (length == 0) sheet.fail(statementLine, "a length of zero");
    }

    // The offset is one word, as in #1024, and counts bytes. Without one the token stays for the
    // caller and the offset is 0. A lone # fails in number as an empty word.
    uint64_t takeOffset() {
        if (at >= tokens.size() || tokens[at].value.empty() || tokens[at].value[0] != '#' ||
            tokens[at].kind != Token::word)
            return 0;
        // A copy, so that cutting off the # leaves the stored token as it was read.
        Token offset = tokens[at++];
        offset.value.erase(0, 1);
        return number(offset);
    }

    void handleFile(size_t statementLine) {
        if (!track().audio || track().subchannel != TocSubchannel::none)
            sheet.fail(statementLine, "FILE only in AUDIO tracks without subchannel");
        kindOfStatement(true, statementLine);
        TocRun& run = addRun(statementLine);
        nameFile(run, statementLine);
        // The file's kind is taken from its name alone; the file is not opened here.
        run.wave = endsWithNoCase(run.name, ".wav");
        bool swap = false;
        if (next("SWAP")) {
            swap = true;
            ++at;
        }
        // WAVE samples are little-endian, raw ones big-endian; SWAP turns either round.
        run.bigEndian = run.wave == swap;
        run.offset = takeOffset() + 4 * takeLength("a start", samplesPerBlock);
        run.toEnd = true;
        if (at < tokens.size() && isLength(tokens[at])) {
            const uint64_t samples = takeLength("a length", samplesPerBlock);
            // A length of 0 means up to the end of the file, the same as no length. DATAFILE
            // differs: a 0 written there stays 0, and resolve refuses the run as holding no
            // sector.
            run.toEnd = samples == 0;
            run.bytes = 4 * samples;
        }
    }

    void handleDataFile(size_t statementLine) {
        kindOfStatement(false, statementLine);
        TocRun& run = addRun(statementLine);
        nameFile(run, statementLine);
        // No SWAP here: audio through DATAFILE is cdrdao's big-endian.
        run.bigEndian = track().audio;
        run.offset = takeOffset();
        run.toEnd = true;
        if (at < tokens.size() && isLength(tokens[at])) {
            // A plain number counts bytes here, not samples as in FILE. An MSF is multiplied by
            // the whole block, so 00:00:10 in a MODE1 track is 10 * 2048 = 20480 bytes.
            run.bytes = takeLength("a length", run.blockBytes);
            run.toEnd = false;
        }
    }

    void addZeros(uint64_t bytes, uint32_t blockBytes, size_t statementLine) {
        checkNotEmpty(bytes, statementLine);
        TocRun& run = addRun(statementLine);
        // Replaces the track's block size from addRun, since a ZERO statement may name a mode of
        // its own. bytes must be counted in this same size for resolve to get the right number of
        // blocks.
        run.blockBytes = blockBytes;
        run.bytes = bytes;
    }

    void handleZero(size_t statementLine) {
        kindOfStatement(false, statementLine);
        uint32_t blockBytes = trackBlockBytes();
        bool subchannel = track().subchannel != TocSubchannel::none;
        if (at < tokens.size()) {
            // A mode named here replaces the track's mode together with its subchannel, which must
            // then be named again. In an AUDIO RW track, ZERO 00:00:10 is 10 blocks of 2448 bytes,
            // ZERO MODE1 00:00:10 is 10 of 2048, and ZERO MODE1 RW 00:00:10 is 10 of 2144.
            if (const Mode* mode = findMode(tokens[at].value)) {
                ++at;
                blockBytes = mode->blockBytes;
                subchannel = false;
            }
        }
        if (at < tokens.size() && isSubchannelMode(tokens[at].value)) {
            ++at;
            subchannel = true;
        }
        if (subchannel) blockBytes += subchannelBlockBytes;
        addZeros(takeLength("a length", blockBytes), blockBytes, statementLine);
    }

    void handleSilence(size_t statementLine) {
        if (!track().audio) sheet.fail(statementLine, "SILENCE only in AUDIO tracks");
        kindOfStatement(true, statementLine);
        addZeros(4 * takeLength("a length", samplesPerBlock), sectorBytes, statementLine);
    }

    // Works as zeros followed by a START at their end: it adds the run and sets the start to its
    // length. A START earlier in the track is therefore an error, and so is one after it, as both
    // set hasStart.
    void handlePregap(size_t statementLine) {
        if (!track().runs.empty())
            sheet.fail(statementLine, "PREGAP must be the first statement of a track");
        const uint32_t blocks = takeMsf("a time");
        if (track().hasStart)
            sheet.fail(statementLine,
                       "track " + std::to_string(track().number) + ": invalid START");
        // Counts as samples in an audio track and as blocks in a data track, so it agrees with
        // FILE or DATAFILE after it.
        kindOfStatement(track().audio, statementLine);
        checkNotEmpty(blocks, statementLine);
        addZeros(uint64_t(blocks) * trackBlockBytes(), trackBlockBytes(), statementLine);
        track().hasStart = track().startGiven = true;
        track().start = blocks;
        track().startLine = statementLine;
    }

    void handleStart(size_t statementLine) {
        if (track().hasStart)
            sheet.fail(statementLine,
                       "track " + std::to_string(track().number) + ": invalid START");
        track().hasStart = true;
        track().startLine = statementLine;
        if (at < tokens.size() && isLength(tokens[at])) {
            track().startGiven = true;
            track().start = takeMsf("a time");
        } else {
            // Without a time, INDEX 01 lies where the runs so far end. Their lengths in blocks may
            // not be known yet, so the number of runs is kept and resolve looks up the position.
            track().startAfterRuns = track().runs.size();
        }
    }

    void handleIndex(size_t statementLine) {
        // This `at` is the index time and hides the token position of the same name for the rest
        // of the method.
        const uint32_t at = takeMsf("a time");
        // INDEX 02 to 99 makes 98. Times count from INDEX 01; resolve checks that they lie inside
        // the track but does not pass them on to the layout.
        if (track().indexes.size() == 98) sheet.fail(statementLine, "more than 98 INDEX lines");
        if (at == 0 || (!track().indexes.empty() && at <= track().indexes.back()))
            sheet.fail(statementLine, "INDEX times must grow from after INDEX 01");
        track().indexes.push_back(at);
        track().indexLines.push_back(statementLine);
    }
};

// Splits the whole text before any statement is read, so a broken string late in the sheet is
// reported ahead of a bad statement near its start. Line numbers count from 1, leaving 0 to mean
// no line.
std::vector<Token> tokenize(const TocSheet& sheet, const std::string& text) {
    std::vector<Token> tokens;
    size_t line = 1;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '{' || c == '}') {
            tokens.push_back({c == '{' ? Token::open : Token::close, std::string(1, c), line});
            ++i;
        } else if (c == '"') {
            Token token{Token::text, "", line};
            for (++i;; ++i) {
                // Strings may not cross a line. This keeps the line count right, as newlines are
                // counted only outside strings, and reports a missing quote on its own line.
                if (i >= text.size() || text[i] == '\n')
                    sheet.fail(token.line, "unterminated string");
                if (text[i] == '"') break;
                if (text[i] != '\\') {
                    token.value += text[i];
                    continue;
                }
                // \ooo is three octal digits; any other escaped character stands for itself.
                if (i + 3 < text.size() &&
                    std::all_of(text.begin() + long(i) + 1, text.begin() + long(i) + 4,
                                [](char d) { return d >= '0' && d <= '7'; })) {
                    // For example \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter A. The step of 3
                    // lands on the last digit, and the loop's own step moves past it.
                    token.value += char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                        (text[i + 3] - '0'));
                    i += 3;
                } else if (i + 1 < text.size() && text[i + 1] != '\n') {
                    // A backslash at the end of a line or of the text adds nothing, and the next
                    // pass then reports the string as unterminated.
                    token.value += text[++i];
                }
            }
            ++i;
            tokens.push_back(token);
        } else {
            Token token{Token::word, "", line};
            // Any other byte, a zero byte too, is part of the word: every word moves on.
            while (i < text.size() &&
                   std::string(" \t\r\n{}\"").find(text[i]) == std::string::npos &&
                   !(text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/'))
                token.value += text[i++];
            tokens.push_back(token);
        }
    }
    return tokens;
}

// Rounds up, so zeros that end inside a block still fill it: 2353 bytes in blocks of 2352 make 2.
// File runs do not come through here; they must divide evenly.
uint32_t blocksOf(uint64_t bytes, uint32_t blockBytes) {
    return uint32_t((bytes + blockBytes - 1) / blockBytes);
}

} // namespace

// Callers go straight on to use what they have just checked, as handleTrack does with its mode
// pointer, so this has to leave by raising and must not return.
void TocSheet::fail(size_t line, const std::string& problem) const {
    Exception error("Error reading TOC file " + path);
    error.addLine(line ? "line " + std::to_string(line) + ": " + problem : problem);
    RAISE(error);
}

void TocSheet::parse(const std::string& text) {
    // Clearing comes first, so pointers from an earlier fileRuns are no longer valid. If reading
    // fails part way, the tracks read so far remain.
    sheetTracks.clear();
    std::vector<Token> tokens = tokenize(*this, text);
    Reader(*this, std::move(tokens), sheetTracks).run();
}

// Names the modes whose sectors lack some of their 2352 bytes and have to be completed by the
// reader. AUDIO and the RAW modes hold whole sectors and give nullopt.
std::optional<CookedSector> tocCookedSector(const std::string& mode) {
    if (mode == "MODE1") return CookedSector::mode1;
    if (mode == "MODE2_FORM1") return CookedSector::form1;
    if (mode == "MODE2_FORM2") return CookedSector::form2;
    if (mode == "MODE2" || mode == "MODE2_FORM_MIX") return CookedSector::mode2;
    return std::nullopt;
}

// The order is that of the sheet, and resolve counts files in the same way, so the two loops must
// skip the same runs. A file named by two runs is listed twice. The pointers lead into sheetTracks
// and last until the next parse.
std::vector<const TocRun*> TocSheet::fileRuns() const {
    std::vector<const TocRun*> runs;
    for (const TocTrack& track : sheetTracks)
        for (const TocRun& run : track.runs)
            if (!run.zeros) runs.push_back(&run);
    return runs;
}

// fileBytes holds one size for each entry of fileRuns. Every file run becomes a layout file of its
// own, even when two runs name the same file. toEnd is left as it was, so the call can be repeated
// with other sizes.
DiscLayout TocSheet::resolve(const std::vector<uint64_t>& fileBytes) {
    DiscLayout layout;
    layout.source = "TOC file " + path;
    size_t file = 0;
    uint64_t discBlocks = 0;
    // Under the joined-file rule a sheet's unstored pregap moves every later track, as a cue
    // sheet's PREGAP line does, so the two sheets of one disc give one table.
    uint32_t lastPregap = 0;
    for (TocTrack& track : sheetTracks) {
        const std::string name = "track " + std::to_string(track.number);
        uint32_t length = 0, zerosFirst = 0;
        std::vector<std::pair<size_t, uint32_t>> files; // layout file, its blocks
        std::vector<uint32_t> lengthAfterRun;
        for (TocRun& run : track.runs) {
            if (run.zeros) {
                run.blocks = blocksOf(run.bytes, run.blockBytes);
                // The layout holds unstored sectors only before a track's first stored one.
                if (!files.empty())
                    fail(run.line, name + ": zeros after the track's file data are not supported");
                zerosFirst += run.blocks;
            } else {
                // A size that was not given counts as 0, so the run fails below with a line error
                // instead of reading past the vector.
                const uint64_t held = file < fileBytes.size() ? fileBytes[file] : 0;
                // The offset is compared before it is subtracted, as the unsigned difference would
                // otherwise wrap to a huge length. With 5000 bytes held, offset 0 and blocks of
                // 2352, the run gets 2 blocks or 4704 bytes.
                if (run.toEnd) {
                    if (held < run.offset)
                        fail(run.line,
                             name + ": file '" + run.name + "' is shorter than the toc says");
                    // A last partial block is left out, as a cue sheet's file does.
                    run.bytes = (held - run.offset) / run.blockBytes * run.blockBytes;
                } else if (held < run.offset || held - run.offset < run.bytes) {
                    fail(run.line, name + ": file '" + run.name + "' is shorter than the toc says");
                }
                // Only a length written in the sheet can fail here, since one taken to the end of
                // the file was just rounded down.
                if (run.bytes % run.blockBytes)
                    fail(run.line, name + ": a length of " + std::to_string(run.bytes) +
                                       " bytes is not a whole number of blocks");
                run.blocks = uint32_t(run.bytes / run.blockBytes);
                if (run.blocks == 0)
                    fail(run.line, name + ": file '" + run.name + "' holds no sector");
                files.push_back({file, run.blocks});
                layout.fileFrames.push_back(run.blocks);
                ++file;
            }
            // Summed over all tracks and checked after every run, so the 32-bit length below stays
            // at or under 450000.
            discBlocks += run.blocks;
            // Every disc position stays a valid time.
            if (discBlocks > 100 * 60 * uint64_t(framesPerSecond))
                fail(run.line, "the disc is longer than 100 minutes");
            length += run.blocks;
            lengthAfterRun.push_back(length);
        }
        // Blocks from the track's beginning to INDEX 01. With runs of 150 and 1000 blocks and a
        // bare START between them, startAfterRuns is 1 and the start is lengthAfterRun[0] = 150.
        // No START, or a bare one ahead of all runs, gives 0.
        const uint32_t start = track.startGiven       ? track.start
                               : track.startAfterRuns ? lengthAfterRun[track.startAfterRuns - 1]
                                                      : 0;
        // At least one block must follow INDEX 01. The search for its file below relies on this to
        // end inside a file.
        if (start >= length) fail(track.startLine, name + ": invalid START");
        if (start && &track == &sheetTracks.front())
            fail(track.startLine, "first track must not have a pregap");
        if (files.empty()) fail(track.line, name + " has no data file");
        // Leading zeros must lie wholly before INDEX 01, as the layout can hold them only as
        // pregap. This also keeps start - zerosFirst from wrapping. A track with zeros and no
        // START has no start line, so the track's line is given.
        if (start < zerosFirst)
            fail(track.startLine ? track.startLine : track.line,
                 name + ": zeros after START are not supported");
        for (size_t k = 0; k < track.indexes.size(); ++k)
            if (uint64_t(start) + track.indexes[k] >= length)
                fail(track.indexLines[k], name + ": INDEX past the end of the track");
        LayoutTrack out;
        out.number = track.number;
        out.audio = track.audio;
        out.line = track.line;
        out.unstoredPregap = zerosFirst;
        // A later pregap replaces the earlier one and is not added to it: unstored pregaps of 150,
        // none and 75 blocks give shifts of 150, 150 and 75.
        if (zerosFirst) lastPregap = zerosFirst;
        out.shift = lastPregap;
        // From here the position counts stored blocks. Each file that ends before INDEX 01 is
        // passed and its blocks taken off: with files of 100 and 300 blocks and 120 to go, INDEX
        // 01 lies in the second file at block 20.
        uint32_t inFiles = start - zerosFirst;
        for (const auto& [index, blocks] : files) {
            out.file = index;
            if (inFiles < blocks) break;
            inFiles -= blocks;
        }
        out.index1 = inFiles;
        // Part of the pregap is stored, so INDEX 00 is the first block of the track's first file,
        // which may be an earlier file than the one with INDEX 01. With 150 zeros and a start of
        // 225, unstoredPregap is 150, index0 is 0 and index1 is 75. A pregap of zeros alone needs
        // no INDEX 00.
        if (start > zerosFirst) {
            out.hasIndex0 = true;
            out.index0File = files.front().first;
            out.index0 = 0;
        }
        layout.tracks.push_back(out);
    }
    // The end moves by the same shift as the last track, so that under the joined-file rule this
    // track keeps its full length.
    layout.endShift = lastPregap;
    return layout;
}
