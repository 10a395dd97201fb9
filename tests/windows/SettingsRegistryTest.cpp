// The settings store on the registry: the key, REG_SZ values, loading once, saving.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "base/SettingsStore.h"
#include "platform/SettingsBackend.h"
#include "tests/TestSupport.h"

namespace {

// Holds the type and the bytes exactly as stored, including a terminating zero, so that a value
// saved without its zero or with another type counts as different.
struct RawValue {
    DWORD type;
    std::string bytes;
    // Comparing two maps of these values needs this operator.
    bool operator==(const RawValue& other) const {
        return type == other.type && bytes == other.bytes;
    }
};

// Every value under the key as the registry holds it; empty when there is no key.
std::map<std::string, RawValue> rawValues() {
    std::map<std::string, RawValue> values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, settingsRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // Values are asked for by index until a call fails, which is how the end of the list shows. A
    // value over 4096 bytes would also end it, so tests must stay below that.
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Set again in each round, because the call replaces both sizes with the lengths it found.
        // The name's length comes back without its terminating zero, the data's with any zero that
        // was stored.
        DWORD nameLength = sizeof(name);
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        values[std::string(name, nameLength)] = {type,
                                                 std::string(reinterpret_cast<char*>(data), size)};
    }
    RegCloseKey(key);
    return values;
}

// Stores the bytes as given and adds no terminating zero; callers append one themselves, so a test
// can also leave it out. The key is created if it isn't there yet.
void writeRaw(const std::string& name, const std::string& bytes, DWORD type = REG_SZ) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, settingsRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

RawValue text(const std::string& value) { return {REG_SZ, value + '\0'}; }

class RegistrySettings : public ::testing::Test {
protected:
    TempFolder folder;
    void SetUp() override {
        // The order matters: the store is reloaded only once the settings are isolated, so that it
        // drops what an earlier test left in memory and reads from the isolated place.
        isolateSettings(folder);
        SettingsStore::reload();
    }
    void TearDown() override {
        // Restoring comes first here too, or the reload would read this test's values again.
        restoreSettings();
        SettingsStore::reload();
    }
};

TEST_F(RegistrySettings, noKeyLoadsNothingAndSaveWritesOnlyWhatWasReadOrSet) {
    EXPECT_TRUE(SettingsStore::entries().empty());
    // Reading a name adds an empty entry for it, which is why the save below writes "repeat"
    // although nothing set it.
    EXPECT_EQ(SettingsStore::value("repeat"), "");
    SettingsStore::value("volume") = "75";
    EXPECT_TRUE(rawValues().empty()) << "nothing is written before a save";
    SettingsStore::save();
    EXPECT_EQ(rawValues(),
              (std::map<std::string, RawValue>{{"repeat", text("")}, {"volume", text("75")}}));
}

TEST_F(RegistrySettings, everyNameOfTheStoreRoundTripsAsOneStringValue) {
    std::map<std::string, RawValue> expected;
    for (const std::string& name : SettingsStore::names()) {
        const std::string value = "C:\\games\\" + name + " (Disc 1).cue";
        SettingsStore::value(name) = value;
        expected[name] = text(value);
    }
    SettingsStore::save();
    EXPECT_EQ(rawValues(), expected);

    // Drops the values held in memory, so the second loop proves that they came back from the
    // registry.
    SettingsStore::reload();
    for (const std::string& name : SettingsStore::names())
        EXPECT_EQ(SettingsStore::value(name), "C:\\games\\" + name + " (Disc 1).cue") << name;
}

TEST_F(RegistrySettings, missingAndOverlongValuesLoadAsEmptyAndAreSavedBack) {
    writeRaw("repeat", std::string("playOne") + '\0');
    writeRaw("autorun", std::string(1024, 'a') + '\0'); // 1025 bytes: past the read buffer
    writeRaw("lastrun", std::string(1023, 'b') + '\0'); // exactly fills it
    writeRaw("volume", "80");                           // no terminating zero byte
    // Needed because SetUp loaded the store before these values were written.
    SettingsStore::reload();
    EXPECT_EQ(SettingsStore::value("repeat"), "playOne");
    EXPECT_EQ(SettingsStore::value("autorun"), "");
    EXPECT_EQ(SettingsStore::value("lastrun"), std::string(1023, 'b'));
    EXPECT_EQ(SettingsStore::value("volume"), "80");
    // Once the key exists, loading makes an entry for each known name, found or not. Without a key
    // the map stays empty, as the first test shows.
    for (const std::string& name : SettingsStore::names())
        EXPECT_EQ(SettingsStore::entries().count(name), 1u) << name << " is in the map";

    // The save therefore writes each name: "cachesize", which was missing, appears as an empty
    // string, the overlong "autorun" is replaced by one, and "volume" gains its terminating zero.
    SettingsStore::save();
    std::map<std::string, RawValue> saved = rawValues();
    EXPECT_EQ(saved["cachesize"], text(""));
    EXPECT_EQ(saved["autorun"], text(""));
    EXPECT_EQ(saved["volume"], text("80"));
}

TEST_F(RegistrySettings, changesMadeInTheRegistryAfterLoadingAreNotSeen) {
    writeRaw("volume", std::string("40") + '\0');
    SettingsStore::reload();
    writeRaw("volume", std::string("90") + '\0');
    SettingsStore::load(); // already loaded: a no-op
    EXPECT_EQ(SettingsStore::value("volume"), "40");
    // Saving writes what is in memory, so the 90 put into the registry after loading is
    // overwritten with 40.
    SettingsStore::save();
    EXPECT_EQ(rawValues()["volume"], text("40"));
}

} // namespace
