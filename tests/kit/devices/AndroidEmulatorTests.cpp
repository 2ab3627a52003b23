/*
 * Checks what an AndroidEmulator works out from the files of an AVD and how two such values
 * compare. Constructing one from an ini map and a config map derives its level, version, name,
 * screen and form factor, and the tablet rule then works on those stored fields. Most cases are
 * rows of a table run through one loop, with a trace or message naming the row that failed.
 * Nothing is launched, and no adb or AVD folder is needed.
 */
#include <gtest/gtest.h>

#include "devices/AndroidEmulator.h"

using namespace tolvane;

// Without the exact name pixel_tablet, the shorter side decides: pixels times 160 divided by
// density must be at least 600.
TEST(AndroidEmulator, TabletRule) {
    struct Row {
        std::optional<std::string> deviceName;
        std::optional<std::int64_t> width, height, density;
        bool tv;
        bool tablet;
    };
    // 1600 pixels at density 320 are 1600 * 160 / 320 = 800, in either orientation, while 1080 at
    // 420 are about 411. A density of 0 or a missing height gives no tablet, however wide the
    // screen. The name is compared with its case, so "Pixel_Tablet" falls through to the size.
    const Row rows[] = {
        {"pixel_tablet", std::nullopt, std::nullopt, std::nullopt, false, true},
        {"pixel_tablet", 1080, 2400, 420, false, true},     // the name decides whatever the size
        {"pixel_tablet", 1600, 2560, 320, true, false},     // never a TV
        {"Pixel_Tablet", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"Pixel_Tablet", 1600, 2560, 320, false, true},     // 800 density-independent pixels
        {"Pixel_Tablet", 2560, 1600, 320, false, true},
        {std::nullopt, 1080, 2400, 420, false, false},      // about 411
        {std::nullopt, 1200, 1920, 0, false, false},
        {std::nullopt, 1200, std::nullopt, 160, false, false},
        {std::nullopt, 600, 1024, 160, false, true},        // exactly 600
        {std::nullopt, 599, 1024, 160, false, false},
    };
    for (const auto& row : rows) {
        AndroidEmulator emu;
        emu.deviceName = row.deviceName;
        emu.screenWidth = row.width;
        emu.screenHeight = row.height;
        emu.density = row.density;
        emu.isAndroidTV = row.tv;
        // Names repeat between rows, so the width is added; -1 stands for a row without one.
        SCOPED_TRACE(row.deviceName.value_or("-") + " " + std::to_string(row.width.value_or(-1)));
        EXPECT_EQ(emu.isTablet(), row.tablet);
    }
}

TEST(AndroidEmulator, StateRawValuesAndEquality) {
    using S = AndroidEmulator::State;
    EXPECT_EQ(fromRawValue<S>(std::int64_t{2}), S::booted);
    // A number outside the known states gives no value instead of being cast to a state that
    // doesn't exist.
    EXPECT_FALSE(fromRawValue<S>(std::int64_t{3}).has_value());
    EXPECT_FALSE(fromRawValue<S>(std::int64_t{-1}).has_value());

    AndroidEmulator a;
    a.avdName = "Pixel_9_API_35";
    auto b = a;
    // A reason for being absent from adb, or a new time of last use, makes a different value, so a
    // comparison notices the change.
    b.notInADB = "adb lists no emulator on its console port";
    EXPECT_NE(a, b);
    b = a;
    b.lastUsedAt = Clock::WallTime(std::chrono::seconds(1));
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<AndroidEmulator>{}(a), std::hash<AndroidEmulator>{}(b));
}

namespace {

using Values = AndroidEmulator::Values;

}  // namespace

// Shows which file wins for each value, and that text which can't be read as a level leaves it
// empty instead of failing.
TEST(AndroidEmulator, LevelsNameAndScreenFromTheAVDFiles) {
    struct Row {
        std::string avd;
        Values ini, config;
        std::optional<std::int64_t> level;
        std::int64_t minor;
        std::optional<std::string> version;
        std::string name;
    };
    // In the first row the level 35 comes from the target, but the minor level 1 from the image's
    // 36.1; the version follows the level and is "15". With no target, the image gives both. A
    // display name is used unless it is empty, and otherwise the AVD's name with spaces for
    // underscores. The last number is too large for 64 bits and counts as no level.
    const Row rows[] = {
        // The target's level wins; the image's minor level wins.
        {"Pixel_9_API_35", {{"target", "android-35"}},
         {{"image.sysdir.1", "system-images/android-36.1/google_apis/arm64-v8a/"}}, 35, 1, "15", "Pixel 9 API 35"},
        {"Pixel_9_API_35", {}, {{"image.sysdir.1", "system-images/android-36.1/google_apis/arm64-v8a/"}}, 36, 1, "16",
         "Pixel 9 API 35"},
        {"Bare", {}, {}, std::nullopt, 0, std::nullopt, "Bare"},
        // A named preview level and a vendor target give no level.
        {"Preview", {{"target", "android-Baklava"}}, {}, std::nullopt, 0, std::nullopt, "Preview"},
        {"Vendor", {{"target", "Google Inc.:Google APIs:33"}}, {}, std::nullopt, 0, std::nullopt, "Vendor"},
        {"Minor_From_Target", {{"target", "android-36.1"}}, {}, 36, 1, "16", "Minor From Target"},
        {"Named", {}, {{"avd.ini.displayname", "My Phone"}}, std::nullopt, 0, std::nullopt, "My Phone"},
        {"Empty_Name", {}, {{"avd.ini.displayname", ""}}, std::nullopt, 0, std::nullopt, "Empty Name"},
        {"Huge", {{"target", "android-99999999999999999999"}}, {}, std::nullopt, 0, std::nullopt, "Huge"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.avd);
        AndroidEmulator emulator(row.avd, row.ini, row.config);
        EXPECT_EQ(emulator.avdName, row.avd);
        EXPECT_EQ(emulator.apiLevel, row.level);
        EXPECT_EQ(emulator.apiMinorLevel, row.minor);
        EXPECT_EQ(emulator.osVersion, row.version);
        EXPECT_EQ(emulator.name, row.name);
        EXPECT_EQ(emulator.state, AndroidEmulator::State::shutdown);
        // The files say nothing about a running emulator, so these stay empty until something else
        // fills them.
        EXPECT_FALSE(emulator.serial || emulator.folder || emulator.lastUsedAt);
    }

    // A leading plus sign is accepted in a number, but trailing letters are not: "420dpi" gives no
    // density rather than 420.
    AndroidEmulator screen("Tab", {}, {{"hw.lcd.width", "1600"},   {"hw.lcd.height", "+2560"},
                                       {"hw.lcd.density", "420dpi"}, {"hw.device.name", "pixel_tablet"},
                                       {"hw.gpu.mode", "swiftshader_indirect"}});
    EXPECT_EQ(screen.screenWidth, 1600);
    EXPECT_EQ(screen.screenHeight, 2560);
    EXPECT_EQ(screen.density, std::nullopt);  // not a plain number
    EXPECT_EQ(screen.deviceName, "pixel_tablet");
    EXPECT_EQ(screen.gpuMode, "swiftshader_indirect");
}

// A watch is known by a tag, by its image path or by a profile name starting with wearos; a TV by
// the same kinds of sign.
TEST(AndroidEmulator, FormFactorsFromTagsAndProfile) {
    struct Row {
        Values config;
        bool wear, round, tv;
    };
    // Round comes from the profile name or from the value "true", so "TRUE" on the square watch
    // doesn't count. Tags are split at commas and compared with their case, while the TV profile
    // name ignores it.
    const Row rows[] = {
        {{{"tag.ids", "android-wear"}, {"hw.device.name", "wearos_large_round"}}, true, true, false},
        {{{"tag.id", "android-wear"}, {"hw.device.name", "wearos_square"}, {"hw.lcd.circular", "TRUE"}}, true, false,
         false},
        {{{"hw.device.name", "wearos_small"}, {"hw.lcd.circular", "true"}}, true, true, false},
        {{{"image.sysdir.1", "system-images/android-34/android-wear/arm64-v8a/"}}, true, false, false},
        // A watch is never a TV, whatever else its tags say.
        {{{"tag.ids", "android-wear,google-tv"}}, true, false, false},
        {{{"hw.device.name", "tv_1080p"}}, false, false, true},
        {{{"hw.device.name", "TV_1080p"}}, false, false, true},
        {{{"tag.ids", "google-tv"}, {"hw.device.name", "pixel_9"}}, false, false, true},
        {{{"image.sysdir.1", "system-images/android-34/android-tv/x86/"}}, false, false, true},
        // The round-screen key matters only on a watch; tags compare exactly.
        {{{"hw.lcd.circular", "true"}, {"tag.ids", "Android-TV"}}, false, false, false},
        {{{"hw.device.name", "pixel_9"}}, false, false, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        AndroidEmulator emulator("AVD", {}, rows[i].config);
        EXPECT_EQ(emulator.isWearOS, rows[i].wear);
        EXPECT_EQ(emulator.hasRoundScreen, rows[i].round);
        EXPECT_EQ(emulator.isAndroidTV, rows[i].tv);
    }
}

TEST(AndroidEmulator, VersionTableAndLevelReaders) {
    // Level 20 lies below the table and gives nothing, whereas levels above it, such as 38, still
    // get a label made from the number.
    const std::pair<std::int64_t, std::optional<std::string>> versions[] = {
        {20, std::nullopt}, {21, "5.0"}, {28, "9"}, {32, "12L"}, {36, "16"},
        {37, "17"},         {38, "API 38"}, {40, "API 40"}, {-1, std::nullopt},
    };
    for (const auto& [level, version] : versions) EXPECT_EQ(AndroidEmulator::androidVersion(level), version) << level;

    EXPECT_EQ(AndroidEmulator::apiLevelIn("android-34"), 34);
    EXPECT_EQ(AndroidEmulator::apiLevelIn("android-34.1"), 34);
    EXPECT_EQ(AndroidEmulator::apiLevelIn("android34"), std::nullopt);
    EXPECT_EQ(AndroidEmulator::apiMinorLevelIn("android-36.1"), 1);
    // Digits are read up to the first other character, so "12ext" gives 12, while "x" has no digit
    // to start with and gives nothing.
    EXPECT_EQ(AndroidEmulator::apiMinorLevelIn("android-36.12ext"), 12);
    EXPECT_EQ(AndroidEmulator::apiMinorLevelIn("android-34"), std::nullopt);
    EXPECT_EQ(AndroidEmulator::apiMinorLevelIn("android-36.x"), std::nullopt);

    // Built from parts: the name and version fill in when left out.
    AndroidEmulator parts("Pixel_7", std::nullopt, "pixel_7", 34, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, "emulator-5554", AndroidEmulator::State::booted, std::nullopt);
    // This constructor derives the name from "Pixel_7" and the version "14" from level 34, by the
    // same rules as the one that reads the files.
    EXPECT_EQ(parts.name, "Pixel 7");
    EXPECT_EQ(parts.osVersion, "14");
    EXPECT_TRUE(parts.isRunning());
    EXPECT_EQ(AndroidEmulator::englishTitle(AndroidEmulator::State::booting), "Starting");
    EXPECT_EQ(AndroidEmulator::title(AndroidEmulator::State::shutdown), "Shut Down");
    // The reason is placed in the middle of a sentence, so it is passed without a capital letter
    // or a full stop.
    EXPECT_EQ(AndroidEmulator::notInADBMessage("Pixel 7", "no adb server answers on 127.0.0.1:5037").english,
              "Pixel 7 is running, but no adb server answers on 127.0.0.1:5037. Tolvane reaches emulators through "
              "adb: restart adb (Restart adb in Tolvane, or `adb kill-server` then `adb start-server`), then try "
              "again.");
}

TEST(AndroidEmulator, EveryFieldTakesPartInEquality) {
    AndroidEmulator a("Pixel_9", {}, {});
    // Each copy differs from the original in a single field, so a field left out of the comparison
    // fails on its own and can't hide behind another.
    std::vector<AndroidEmulator> changed(4, a);
    changed[0].gpuMode = "host";
    changed[1].slowMirror = "it runs without a window";
    changed[2].folder = "/avd/Pixel_9.avd";
    changed[3].apiMinorLevel = 1;
    for (const auto& other : changed) {
        EXPECT_NE(a, other);
        // Unequal values are allowed to share a hash; asking for different ones here shows that
        // the field is mixed into it.
        EXPECT_NE(std::hash<AndroidEmulator>{}(a), std::hash<AndroidEmulator>{}(other));
    }
}
