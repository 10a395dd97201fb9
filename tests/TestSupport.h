// Shared helpers for the tests: temporary folders, patterned images, a scripted dialog
// layer and a settings file of their own.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialog.h"

class CDInterface;

// A fresh folder under the build's temporary area, removed with its contents at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// At most `maxBytes` from `offset`, of the bytes the file held when the read began.
std::string readFileRange(const std::string& path, size_t offset, size_t maxBytes);
bool fileExists(const std::string& path);
// True where two names differing only in letter case name one file (Windows).
bool fileSystemIgnoresCase(const TempFolder& folder);
// The lines of what an open raised; "opened" when it did not raise.
std::string openError(CDInterface& disc, const std::string& path);
// Every line of what `action` raised, joined by " | "; "opens" when it did not raise.
std::string outcome(const std::function<void()>& action);

// `sectors` patterned sectors, the first being the one at disc frame 150.
void writePatternImage(const std::string& path, uint32_t sectors);
// "TITLE (Disc 1).bin" (20 sectors), "TITLE (Disc 2).bin" (30) and the playlist TITLE.m3u
// naming them; returns the playlist's path.
std::string writeTwoDiscGame(const TempFolder& folder, const std::string& title);

// The bytes of `count` patterned sectors from disc frame `first` on.
std::string patternSectors(uint32_t first, uint32_t count);

// Q bytes 0 to 9 in hex, followed by the check bytes a drive reports for them: the right
// CRC, or (qFlipped) the wrong one a changed sector carries. Computed here, apart from the
// plugin's own code.
std::string qRight(const std::string& hex10);
std::string qFlipped(const std::string& hex10);

// A RIFF/WAVE file around `samples`, shaped as a test needs: the CD's own format unless a
// field says otherwise, with optional chunks around the data.
struct WaveShape {
    std::string riff = "RIFF", wave = "WAVE";
    uint16_t tag = 1, channels = 2, bits = 16;
    uint32_t rate = 44100;
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE naming `subformat`
    uint16_t subformat = 1;
    bool listBefore = false, oddChunkBefore = false, listAfter = false, dataFirst = false;
    bool streamingSize = false; // the data size a streaming writer leaves: 0xFFFFFFFF
};
std::string waveFile(const WaveShape& shape, const std::string& samples);

// A PPF patch as the patching tools write one (versions 1, 2 and 3). The 2.0 validation
// block is always written (zeros when `block` is empty); 3.0 writes one when `block` holds
// it. Undo bytes, when asked for, are the new bytes inverted: readers ignore them.
struct PpfRecord {
    uint64_t offset;
    std::string bytes;
};
struct PpfShape {
    int version = 3;
    std::string description = "test patch";
    std::string block;  // 1024 bytes, or empty
    bool undo = false;  // 3.0 only
    int imageType = 0;  // 3.0: 0 BIN, 1 GI
    std::string fileId; // FILE_ID.DIZ text; none when empty
    // 3.0: the text's length as 2 bytes and then two zero bytes, as some writers do.
    bool paddedLength = false;
    // Overrides the length the trailer states, to make it lie.
    std::optional<uint32_t> statedLength;
    int encoding = -1; // the byte after the digits; -1 for the one that matches
};
std::string ppfFile(const PpfShape& shape, const std::vector<PpfRecord>& records);

// Answers from a script and records what was shown.
class ScriptedDialog : public Dialog {
public:
    void message(const std::string& text) override { shown.push_back("message: " + text); }
    void alert(const std::string& text) override { shown.push_back("alert: " + text); }
    int choice(const std::string& question, const std::string&, const std::string&) override;
    std::optional<std::string> chooseFile(const std::string& title, const std::string& pattern,
                                          const std::string& initialFile) override;
    std::optional<SaveChoice> chooseSaveFile(const std::string& title,
                                             const std::vector<FileType>& types,
                                             const std::string& initialFile) override;
    std::unique_ptr<Progress> progressMeter(const std::string& title,
                                            const std::string& label) override;
    bool interactive() const override { return true; }

    std::vector<std::string> shown;
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::optional<SaveChoice>> saveAnswers;
    std::deque<int> choiceAnswers;
    // The meter hides itself after this many values (never when negative).
    int cancelAfterValues = -1;
    std::vector<float> progressValues;
};

// Points the settings store's backing at a private place for one test: a file in
// `folder`, or on Windows an emptied registry key. restoreSettings undoes it.
void isolateSettings(const TempFolder& folder);
void restoreSettings();

// Installs a scripted dialog and private settings for one test; undoes both.
class PluginEnvironment {
public:
    PluginEnvironment();
    ~PluginEnvironment();
    ScriptedDialog& dialog() { return *scripted; }
    TempFolder folder;

private:
    ScriptedDialog* scripted;
};
