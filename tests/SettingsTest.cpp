/*
 * Checks how settings are kept on disk, first through the two file functions alone and then
 * through SettingsStore. The file tests work in a temporary folder and look at what a write leaves
 * behind, both when it succeeds and when it must fail. The store tests prepare the file by hand
 * inside a PluginEnvironment, load it and compare the saved text byte for byte, so a change to the
 * file's format or order shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "base/SettingsStore.h"
#include "platform/SettingsBackend.h"
#include "tests/TestSupport.h"

namespace {

// The names and values use the characters the format itself gives a meaning to: the equals sign,
// the comment mark, the backslash and line breaks. Bytes that are not valid UTF-8 must survive as
// well.
TEST(SettingsFile, anyTextWithoutNulRoundTrips) {
    TempFolder folder;
    const std::map<std::string, std::string> written = {
        {"autorun", "/games/My Game (Disc 1)/game.cue"},
        {"lastrun", "C:\\games\\\"quoted\"\\x=y.bin"},
        {"repeat", "line one\nline two\r\nthree"},
        {"volume", "=leading equals and trailing backslash\\"},
        {"cachemode", "caf\xc3\xa9 \xff\xfe bytes"},
        {"subenable", ""},
        {"odd=name\\", "value"},
        {"#looks like a comment", "#value"},
    };
    // Neither folder exists yet; the write has to create both.
    const std::string path = folder.file("nested/deeper/settings");
    ASSERT_TRUE(writeSettingsFile(path, written));
    std::map<std::string, std::string> read;
    ASSERT_TRUE(readSettingsFile(path, read));
    EXPECT_EQ(read, written);
}

TEST(SettingsFile, saveReplacesTheFileWholeAndLeavesNoTemporary) {
    TempFolder folder;
    const std::string path = folder.file("settings");
    writeFile(path, "# old\nvolume=10\n");
    ASSERT_TRUE(writeSettingsFile(path, {{"volume", "75"}}));
    std::map<std::string, std::string> read;
    ASSERT_TRUE(readSettingsFile(path, read));
    EXPECT_EQ(read, (std::map<std::string, std::string>{{"volume", "75"}}));
    size_t entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    // A temporary file left beside the settings would make this 2.
    EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, unwritableFolderFailsAndKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    const std::string path = folder.file("settings");
    writeFile(path, "volume=10\n");
    // The file itself stays writable; only adding or renaming entries in the folder is refused.
    // Overwriting the old file in place would therefore succeed and fail this test.
    chmod(folder.path().c_str(), 0500);
    EXPECT_FALSE(writeSettingsFile(path, {{"volume", "75"}}));
    // Restored before the test ends, as nothing can be deleted from a folder without write
    // permission.
    chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(readFile(path), "volume=10\n");
}

TEST(SettingsFile, folderThatCannotBeMadeFailsWithoutLeavingAnything) {
    TempFolder folder;
    writeFile(folder.file("plain"), "not a folder");
    EXPECT_FALSE(writeSettingsFile(folder.file("plain/settings"), {{"volume", "75"}}));
    EXPECT_EQ(readFile(folder.file("plain")), "not a folder");
}

// Asking for an unknown name adds it with an empty value, so the count goes from 0 to 1 and the
// save writes "repeat=".
TEST(SettingsStore, missingFileGivesAnEmptyStoreAndValueInsertsNames) {
    PluginEnvironment environment;
    EXPECT_TRUE(SettingsStore::entries().empty());
    EXPECT_EQ(SettingsStore::value("repeat"), "");
    EXPECT_EQ(SettingsStore::entries().size(), 1u);
    SettingsStore::save();
    EXPECT_EQ(readFile(environment.folder.file("settings")), "# TarkoCDR settings\nrepeat=\n");
}

TEST(SettingsStore, loadFillsEverySettingAndSavesInNameOrder) {
    PluginEnvironment environment;
    // One character over the limit: the value is dropped to empty, not cut. The one below is
    // exactly at the limit and is kept whole.
    const std::string longValue(maxSettingLength + 1, 'x');
    const std::string longestKept(maxSettingLength, 'y');
    writeFile(environment.folder.file("settings"),
              "volume=75\nautorun=" + longValue + "\nlastrun=" + longestKept + "\nunknown=1\n");
    SettingsStore::reload();
    const auto& entries = SettingsStore::entries();
    EXPECT_EQ(entries.size(), 17u); // the seventeen names, the unknown one ignored
    EXPECT_EQ(entries.at("volume"), "75");
    EXPECT_EQ(entries.at("autorun"), "");
    EXPECT_EQ(entries.at("lastrun"), longestKept);
    EXPECT_EQ(entries.at("cachemode"), "");
    SettingsStore::save();
    EXPECT_EQ(
        readFile(environment.folder.file("settings")),
        "# TarkoCDR settings\nautorun=\ncachemode=\ncachesize=\ncdaudio=\ndisc=\nlastrun=" +
            longestKept +
            "\nlidcalls=\nlidseconds=\npatches=\nplaylist=\npregaps=\npreload=\nreadahead=\nrepeat=\n"
            "retryseconds=\nsubenable=\nvolume=75\n");
}

} // namespace
