#include "cli/AppPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class StoredSettings : public ::testing::Test, public testing::AppTestHome {
  protected:
    AppPreferences preferences{"com.vantorel.tolvane"};
    void store(const std::string& contents) {
        fs::create_directories(preferences.file().parent_path());
        writeFile(preferences.file(), contents);
    }
};

TEST_F(StoredSettings, TheAppsOwnSettingsFileIsRead) {
    EXPECT_EQ(preferences.file(), UserDefaults::standardPath());
    EXPECT_EQ(preferences.integer("mcpPort"), std::nullopt) << "no file";
    store(R"({"mcpPort": 48000, "mcpEnabled": true, "liveStreamPort": "9000"})");
    EXPECT_EQ(preferences.integer("mcpPort"), 48000);
    EXPECT_EQ(preferences.boolean("mcpEnabled"), true);
    EXPECT_EQ(preferences.integer("liveStreamPort"), std::nullopt) << "text is not a number";
    EXPECT_EQ(preferences.boolean("mcpPort"), std::nullopt);
    // What the app itself reads from the same file.
    auto app = UserDefaults::file(UserDefaults::standardPath());
    EXPECT_EQ(app->integer("mcpPort"), preferences.integer("mcpPort"));
}

TEST_F(StoredSettings, ReadingAnUnreadableFileLeavesItAlone) {
    store("{not json");
    EXPECT_EQ(preferences.boolean("mcpEnabled"), std::nullopt);
    EXPECT_EQ(readFile(preferences.file()), "{not json");
    EXPECT_FALSE(fs::exists(preferences.file().string() + ".corrupt"));
}

TEST_F(StoredSettings, TheSwitchIsWrittenBesideEveryOtherSetting) {
    store(R"({"mcpPort": 48000, "liveStreamToken": "abc", "mcpEnabled": false})");
    preferences.setBoolean("mcpEnabled", true);
    auto stored = nlohmann::json::parse(readFile(preferences.file()));
    EXPECT_EQ(stored, (nlohmann::json{{"mcpPort", 48000}, {"liveStreamToken", "abc"}, {"mcpEnabled", true}}));
    EXPECT_EQ(testing::modeOf(preferences.file()), 0600u);
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::directory_iterator(preferences.file().parent_path()))
        EXPECT_EQ(entry.path(), preferences.file());
    // The app takes the stored value at its next launch.
    EXPECT_EQ(UserDefaults::file(UserDefaults::standardPath())->boolean("mcpEnabled"), true);
}

TEST_F(StoredSettings, ASwitchThatCantBeSavedIsAFailure) {
    // A file stands where the settings folder would be made.
    fs::create_directories(dir / "config");
    writeFile(preferences.file().parent_path(), "x");
    EXPECT_THROW(preferences.setBoolean("mcpEnabled", true), std::runtime_error);
}

}  // namespace
}  // namespace tolvane
