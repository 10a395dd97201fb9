/*
 * Runs the plugin's opening routine against scripted dialogs and a small patterned image, and
 * checks which disc ends up open, which dialogs were shown and what was saved. A test seeds
 * autorun or lastrun in the settings store, queues its answers and then calls runOpenFlow;
 * currentDisc, the dialog's log and the settings backing hold the result. Answers must be queued
 * before the call, because the dialogs are asked from inside it.
 */
#include <gtest/gtest.h>

#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "file/FileInterface.h"
#include "platform/SettingsBackend.h"
#include "plugin/OpenFlow.h"
#include "tests/TestSupport.h"

namespace {

class OpenFlow : public ::testing::Test {
protected:
    PluginEnvironment environment;
    ScriptedDialog& dialog = environment.dialog();
    std::string image = environment.folder.file("game.bin");

    void SetUp() override { writePatternImage(image, 20); }
    // What the settings store's backing (file or registry) holds for `name` now.
    static std::string saved(const std::string& name) {
        // Goes past SettingsStore to the backing, so a saved value is told from one merely set in
        // memory. A name that loadSettings does not fill in comes back as an empty string, because
        // operator[] inserts one.
        std::map<std::string, std::string> stored;
        loadSettings({name}, stored);
        return stored[name];
    }
};

// The logged chooser line ends with the preselected path, so tests append that path here; with
// nothing preselected the line is exactly this constant.
const char* const chooserLine = "chooser: Choose an image to run | Common image files "
                                "(*.{chd,pbp,nrg,mds,mdf,cue,toc,m3u,ccd,bz,ecm,bin,img,iso,bwi}) | ";
const char* const questionLine = "choice: You hit cancel or didn't pick a file.\nPick a different "
                                 "file? ('No' will end the program)";

TEST_F(OpenFlow, autorunOpensWithoutAskingAndSavesLastrunFirst) {
    SettingsStore::value("autorun") = image;
    runOpenFlow();
    EXPECT_TRUE(dialog.shown.empty());
    ASSERT_TRUE(currentDisc);
    EXPECT_EQ(currentDisc->trackCount(), 2u);
    EXPECT_EQ(saved("lastrun"), image);
}

TEST_F(OpenFlow, chooserStartsAtLastrunAndCancelThenYesAsksAgain) {
    SettingsStore::value("lastrun") = "/old/pick.cue";
    dialog.fileAnswers = {std::nullopt, image};
    // 1 answers Yes and leads back to the chooser; 0, used by the test that ends the process,
    // answers No.
    dialog.choiceAnswers = {1};
    runOpenFlow();
    EXPECT_EQ(dialog.shown,
              (std::vector<std::string>{std::string(chooserLine) + "/old/pick.cue", questionLine,
                                        std::string(chooserLine) + "/old/pick.cue"}));
    EXPECT_EQ(SettingsStore::value("lastrun"), image);
    ASSERT_TRUE(currentDisc && currentDisc->reader());
}

TEST_F(OpenFlow, emptyLastrunPreselectsNothing) {
    dialog.fileAnswers = {image};
    runOpenFlow();
    EXPECT_EQ(dialog.shown, (std::vector<std::string>{chooserLine}));
}

TEST_F(OpenFlow, cancelThenNoEndsTheProcess) {
    // The block runs in a child process, so the exit ends that child and the test program goes on.
    EXPECT_EXIT(
        {
            dialog.fileAnswers = {std::nullopt};
            dialog.choiceAnswers = {0};
            runOpenFlow();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OpenFlow, missingAutorunImageIsStillRememberedThenFails) {
    const std::string missing = environment.folder.file("missing.bin");
    SettingsStore::value("autorun") = missing;
    EXPECT_THROW(runOpenFlow(), Exception);
    EXPECT_EQ(saved("lastrun"), missing);
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].rfind("message: Cannot open file: " + missing + "\n", 0), 0u);
    EXPECT_TRUE(currentDisc); // the partly opened disc stays current until closed
    EXPECT_EQ(currentDisc->reader(), nullptr);
}

TEST_F(OpenFlow, theOldDiscIsClosedBeforeTheChooserShows) {
    SettingsStore::value("autorun") = image;
    runOpenFlow();
    SettingsStore::value("autorun") = "";
    // Starts true, so the test also fails if the chooser is never reached.
    bool discOpenWhileChoosing = true;
    struct Watching : ScriptedDialog {
        bool* seen;
        std::optional<std::string> chooseFile(const std::string& t, const std::string& p,
                                              const std::string& i) override {
            *seen = currentDisc != nullptr;
            return ScriptedDialog::chooseFile(t, p, i);
        }
    };
    auto watching = std::make_unique<Watching>();
    watching->seen = &discOpenWhileChoosing;
    watching->fileAnswers = {image};
    installDialogs(std::move(watching));
    runOpenFlow();
    EXPECT_FALSE(discOpenWhileChoosing);
}

} // namespace
