/*
 * Checks the filter strings built for the Windows file dialogs: pairs of label and pattern, each
 * ended by a zero byte, with one more zero closing the list. Each result is compared as a whole
 * string, so the embedded zeros and the final pair of zeros count as well.
 */
#include <gtest/gtest.h>

#include "platform/FileFilter.h"

namespace {

using namespace std::string_literals;

TEST(WindowsFileFilter, braceListBecomesSemicolonPatternsWithChdAndAllFiles) {
    const struct {
        const char* name;
        std::string pattern;
        // A std::string, with the s suffix on the literals, because a plain char pointer would end
        // at the first embedded zero.
        std::string expected;
    } rows[] = {
        {"theImageChooser", "Common image files (*.{cue,ccd,bz,bin,img,bwi})",
         "Common image files (*.cue;*.ccd;*.bz;*.bin;*.img;*.bwi;*.chd)\0"
         "*.cue;*.ccd;*.bz;*.bin;*.img;*.bwi;*.chd\0All files (*.*)\0*.*\0\0"s},
        {"chdListedOnce", "Images (*.{chd,cue})",
         "Images (*.chd;*.cue)\0*.chd;*.cue\0All files (*.*)\0*.*\0\0"s},
        {"oneExtension", "Raw (*.{bin})",
         "Raw (*.bin;*.chd)\0*.bin;*.chd\0All files (*.*)\0*.*\0\0"s},
        {"noBraceListIsOnePlainPattern", "*.iso", "*.iso\0*.iso\0All files (*.*)\0*.*\0\0"s},
        {"emptyPatternOffersEverything", "", "*.*\0*.*\0All files (*.*)\0*.*\0\0"s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(windowsFileFilter(row.pattern), row.expected);
    }
}

TEST(WindowsFileFilter, eachSaveTypeIsOneEntryInOrder) {
    EXPECT_EQ(windowsSaveFilter({{"bz/track image", "bz"}, {"CHD image", "chd"}}),
              "bz/track image (*.bz)\0*.bz\0CHD image (*.chd)\0*.chd\0\0"s);
    EXPECT_EQ(windowsSaveFilter({{"CHD image", "chd"}}), "CHD image (*.chd)\0*.chd\0\0"s);
}

} // namespace
