/*
 * Checks how the package of the app in front is read from the text of Android's activity dump.
 * Literal dumps go straight to the text reader first, and package names are checked by themselves.
 * The last test goes through an engine instead, with a fake adb in a temporary SDK that answers
 * from a file, so the command line and its failures are covered too. Finding no package is an
 * empty optional throughout, not an exception.
 */
#include "engine/AndroidResumedPackage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "devices/AndroidEmulator.h"
#include "devices/DeviceRecord.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(AndroidResumedPackage, ReadsThePackageOfTheFirstUsableResumedActivityLine) {
    struct Case {
        const char* what;
        const char* output;
        std::optional<std::string> package;
    };
    // A line counts when it has both the resumed word and an activity record. Of the record's
    // blank-separated pieces the first with a slash decides, and the part before that slash is the
    // package: com.first.app/.A gives com.first.app. A bad name there gives up that line, and the
    // search goes on with the next.
    const Case cases[] = {
        {"Android 10 and later",
         "  Display #0 (activities from top to bottom):\n"
         "    ResumedActivity: ActivityRecord{8d1d5f1 u0 com.example.notes/.MainActivity t12}\n",
         "com.example.notes"},
        {"older releases", "    mResumedActivity: ActivityRecord{41e2 u0 com.android.settings/.Settings t3}\n",
         "com.android.settings"},
        {"the top one first",
         "  topResumedActivity=ActivityRecord{1 u0 com.first.app/.A t1}\n"
         "  ResumedActivity: ActivityRecord{2 u0 com.second.app/.B t2}\n",
         "com.first.app"},
        {"a full component name", "ResumedActivity: ActivityRecord{a u0 org.x.y/org.x.y.Main t9}", "org.x.y"},
        {"blanks run together", "ResumedActivity: ActivityRecord{a   u0    com.a.b/.C  t9}", "com.a.b"},
        {"a line that names no package gives way to the next",
         "ResumedActivity: ActivityRecord{a u0 noPackage/.C t1}\n"
         "ResumedActivity: ActivityRecord{b u0 com.next.one/.C t2}\n",
         "com.next.one"},
        {"only the first piece with a slash counts",
         "ResumedActivity: ActivityRecord{a u0 9bad/.C com.later.piece/.D}", std::nullopt},
        {"a piece of slashes names nothing", "ResumedActivity: ActivityRecord{a // t1}", std::nullopt},
        {"a leading slash is skipped", "ResumedActivity: ActivityRecord{a /com.lead.slash/.C}", "com.lead.slash"},
        {"no activity record", "ResumedActivity: null\n", std::nullopt},
        {"a record without the word", "  mFocusedApp=ActivityRecord{1 u0 com.focus.app/.A t1}\n", std::nullopt},
        {"the record before the word", "ActivityRecord{1 u0 com.x.app/.A t1} ResumedActivity", "com.x.app"},
        {"nothing at all", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resumedPackage(std::string_view(c.output)), c.package) << c.what;
}

TEST(AndroidResumedPackage, PackageNamesNeedTwoPartsStartingWithALetter) {
    // Digits, capitals and underscores may follow the first letter, and a later part may begin
    // with an underscore.
    for (const char* good : {"com.example.app", "a.b", "A_1.x_2", "com.example._hidden"})
        EXPECT_TRUE(isAndroidPackageName(good)) << good;
    // One part alone, an empty part, a leading digit, a hyphen or a non-ASCII letter rules a name
    // out.
    for (const char* bad : {"", "app", "1com.example", "com..example", "com.example.", ".com.example", "com.ex-ample",
                            "com.exämple"})
        EXPECT_FALSE(isAndroidPackageName(bad)) << bad;
}

// An Android engine of a test: the scripted one of that kind.
class AndroidKindEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    EngineKind kind() const override { return EngineKind::android; }
};

DeviceRecord androidEmulator(std::optional<std::string> serial) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    emulator.serial = std::move(serial);
    emulator.state = AndroidEmulator::State::booted;
    return DeviceRecord(emulator);
}

TEST(AndroidResumedPackage, TheDeviceIsAskedThroughAdbAndFailuresGiveNone) {
    testing::TempDir dir;
    testing::ScopedEnv home("ANDROID_HOME", (dir.path() / "sdk").string());
    // The script answers other serials or commands with exit 2, so the success further down also
    // proves the exact call.
    auto adb = dir.path() / "sdk/platform-tools/adb";
    // The device answers from the file "answer" beside the SDK; a missing
    // file is a shell that fails.
    testing::writeFile(adb, R"sh(#!/bin/bash
state=$(cd "$(dirname "$0")/../.." && pwd)
[[ $1 == -s && $2 == emulator-5554 && $3 == shell && $4 == "'dumpsys' 'activity' 'activities'" ]] || exit 2
cat "$state/answer" 2>/dev/null || { echo "dumpsys: gone" >&2; exit 1; }
)sh");
    fs::permissions(adb, fs::perms::owner_all);

    AndroidKindEngine engine(androidEmulator("emulator-5554"));
    // No answer file exists yet, so the script exits 1, and that must come out as none.
    EXPECT_EQ(resumedPackage(engine), std::nullopt);
    testing::writeFile(dir.path() / "answer",
                       "ACTIVITY MANAGER ACTIVITIES\n  ResumedActivity: ActivityRecord{5 u0 com.example.mail/.Inbox t4}\n");
    EXPECT_EQ(resumedPackage(engine), "com.example.mail");

    // Not an Android engine, or no serial to reach it by: nothing is asked.
    testing::ScriptedEngine simulator(androidEmulator("emulator-5554"));
    // The answer file is still there, so asking adb would have given com.example.mail.
    EXPECT_EQ(resumedPackage(simulator), std::nullopt);
    AndroidKindEngine unreachable(androidEmulator(std::nullopt));
    EXPECT_EQ(resumedPackage(unreachable), std::nullopt);
}

}  // namespace
}  // namespace tolvane
