// The display, rotation and point scale of an Android device: the readers
// of "wm size" and "dumpsys window displays" as tables over what phones
// print, the turn rules over a scripted shell, and the whole road through
// Debian's adb server to the virtual phone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "OnlineAndroidPhone.h"
#include "android/AndroidDisplayRotation.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;

namespace {

using ShellAnswers = std::map<std::string, std::string>;

// Answers each command from the table; a command not in it fails.
AndroidDisplayRotation::ShellRead scripted(std::shared_ptr<ShellAnswers> answers) {
    return [answers](const std::string& command) -> std::optional<std::string> {
        for (auto& [prefix, answer] : *answers)
            if (command.rfind(prefix, 0) == 0) return answer;
        return std::nullopt;
    };
}

std::string windowDump(int rotationDegrees, std::optional<int> portrait = 0) {
    std::string s = "  Display: mDisplayId=0 rootTasks=1\n    mCurrentRotation=ROTATION_" + std::to_string(rotationDegrees) + "\n";
    if (portrait) s += "  mPortraitRotation=ROTATION_" + std::to_string(*portrait * 90) + "\n";
    return s;
}

}  // namespace

TEST(AndroidDisplayRotation, ReadsTheSizeFromWmSize) {
    struct Case {
        const char* output;
        std::optional<Size> size;
    } cases[] = {
        {"Physical size: 1080x2400\nOverride size: 720x1600\n", Size{720, 1600}},
        {"Physical size: 1080x2400\n", Size{1080, 2400}},
        {"Physical size: 1080x2400\nOverride size: garbage\n", Size{1080, 2400}},
        {"1440x3120", Size{1440, 3120}},
        {"Physical size: 1080.5x2400\n", Size{1080.5, 2400}},
        {"Physical size: 1080x2400x3\n", std::nullopt},
        {"Physical size: 1080xnanx\n", std::nullopt},
        {"Error: no display\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidDisplayRotation::displaySize(c.output), c.size) << c.output;
}

TEST(AndroidDisplayRotation, ReadsTheRotationOfDisplayZero) {
    const std::string twoDisplays =
        "  Display: mDisplayId=2 rootTasks=1\n    mCurrentRotation=ROTATION_90\n"
        "  Display: mDisplayId=0 rootTasks=1\n    mCurrentRotation=ROTATION_270\n  mPortraitRotation=ROTATION_0\n"
        "  Display: mDisplayId=0 again\n    mCurrentRotation=ROTATION_180\n";
    EXPECT_EQ(AndroidDisplayRotation::defaultDisplayBlock(twoDisplays),
              "  Display: mDisplayId=0 rootTasks=1\n    mCurrentRotation=ROTATION_270\n  mPortraitRotation=ROTATION_0");
    EXPECT_EQ(AndroidDisplayRotation::defaultDisplayBlock("  mRotation=1\n"), "  mRotation=1\n") << "used whole";
    EXPECT_EQ(AndroidDisplayRotation::defaultDisplayBlock("mDisplayId=02\nmRotation=1\n"), "mDisplayId=02\nmRotation=1\n");

    struct Case {
        const char* block;
        std::optional<std::int64_t> rotation;
    } cases[] = {
        {"mCurrentRotation=ROTATION_270", 3},
        {"mCurrentRotation=ROTATION_90 mRotation=0", 1},
        {"mCurrentRotation=ROTATION_360", 0},
        {"  mRotation=1 mAltOrientation=false", 1},
        {"mRotation=7", 3},
        {"mCurrentRotation=ROTATION_x mRotation=2", 2},
        {"mCurrentRotation=ROTATION_99999999999999999999999", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidDisplayRotation::currentRotation(c.block), c.rotation) << c.block;
    EXPECT_EQ(AndroidDisplayRotation::quarterTurns("mPortraitRotation", "mPortraitRotation=ROTATION_90"), 1);
}

TEST(AndroidDisplayRotation, KeepsTheTurnsFromPortrait) {
    struct Case {
        std::string wmSize;
        std::string window;
        std::int64_t portrait, rotation, turns;
    } cases[] = {
        {"Physical size: 1080x2400", windowDump(90), 0, 1, 3},
        {"Physical size: 1080x2400", windowDump(270, 3), 3, 3, 0},
        {"Physical size: 2560x1600", windowDump(0, std::nullopt), 3, 0, 3},  // a tablet, natural landscape
        {"Physical size: 1080x2400", windowDump(0, std::nullopt), 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto shell = std::make_shared<ShellAnswers>(ShellAnswers{{"wm size", c.wmSize}, {"wm density", "Physical density: 420"},
                                                   {"dumpsys window displays", c.window}});
        AndroidDisplayRotation screen(scripted(shell));
        screen.readDisplay();
        EXPECT_EQ(screen.portraitRotation(), c.portrait) << c.window;
        EXPECT_EQ(screen.displayRotation(), c.rotation) << c.window;
        EXPECT_EQ(screen.orientationTurns(), c.turns) << c.window;
    }
}

TEST(AndroidDisplayRotation, StoresNothingWithoutSizeOrDensity) {
    for (const auto& answers : {ShellAnswers{{"wm size", "no size here"}, {"wm density", "Physical density: 420"}},
                                ShellAnswers{{"wm size", "Physical size: 1080x2400"}, {"wm density", "none"}}}) {
        auto shell = std::make_shared<ShellAnswers>(answers);
        (*shell)["dumpsys window displays"] = windowDump(90);
        AndroidDisplayRotation screen(scripted(shell));
        screen.readDisplay();
        EXPECT_EQ(screen.display(), std::nullopt);
        EXPECT_EQ(screen.displayRotation(), std::nullopt) << "the rotation is not read";
    }
}

TEST(AndroidDisplayRotation, InfersTheLockedTurnsOnlyWithAutomaticRotationOff) {
    struct Case {
        const char* settings;
        std::optional<std::int64_t> deviceTurns;
    } cases[] = {
        {"0\n1\n", 3}, {"  0 \n +1\n", 3}, {"1\n1\n", std::nullopt}, {"0\n", std::nullopt}, {"0\nnull\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto shell = std::make_shared<ShellAnswers>(ShellAnswers{{"settings get system", c.settings}});
        AndroidDisplayRotation screen(scripted(shell));
        screen.readRotationLock();  // portrait rotation 0, orientation turns unknown
        EXPECT_EQ(screen.deviceTurns(), c.deviceTurns) << c.settings;
    }
}

// The first read blocks in the shell until the second has been applied;
// its late answer changes nothing.
TEST(AndroidDisplayRotation, AReadThatEndsLateChangesNothing) {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool secondDone = false;
    AndroidDisplayRotation screen([&](const std::string&) -> std::optional<std::string> {
        std::unique_lock hold(mutex);
        if (++calls == 1) {
            changed.notify_all();
            tolvane::testing::waitOn(changed, hold, [&] { return secondDone; });
            return windowDump(90);
        }
        return windowDump(180);
    });
    auto first = Task<std::optional<std::int64_t>>::spawn([&] { return screen.readRotation(); });
    {
        std::unique_lock hold(mutex);
        ASSERT_TRUE(tolvane::testing::waitOn(changed, hold, [&] { return calls == 1; }, "the first reading"));
    }
    EXPECT_EQ(screen.readRotation(), 2);
    {
        std::lock_guard hold(mutex);
        secondDone = true;
    }
    changed.notify_all();
    EXPECT_EQ(tolvane::testing::within(first), 1) << "the read still answers what it read";
    EXPECT_EQ(screen.displayRotation(), 2);
    EXPECT_EQ(screen.orientationTurns(), 2);
}

TEST(AndroidDisplayRotation, VideoSizesFlipAndScale) {
    auto shell = std::make_shared<ShellAnswers>(ShellAnswers{{"wm size", "Physical size: 1080x2400"},
                                               {"wm density", "Physical density: 420"},
                                               {"dumpsys window displays", windowDump(0)}});
    AndroidDisplayRotation screen(scripted(shell));
    EXPECT_EQ(screen.pointScale(), std::nullopt);
    EXPECT_TRUE(screen.videoSizeChanged(720, 1600)) << "turns unknown: a read follows";
    EXPECT_EQ(screen.pointScale(), std::nullopt) << "no display yet";
    screen.readDisplay();
    EXPECT_DOUBLE_EQ(*screen.pointScale(), 720 / (1080 / 2.625));
    EXPECT_FALSE(screen.videoSizeChanged(720, 1600));
    EXPECT_TRUE(screen.videoSizeChanged(1600, 720)) << "a flip";
    EXPECT_DOUBLE_EQ(*screen.pointScale(), 1600 / (2400 / 2.625)) << "the display's long side";

    // A device locked at a quarter turn takes the turns at once on a flip.
    AndroidDisplayRotation locked(scripted(std::make_shared<ShellAnswers>()));
    locked.setDeviceTurns(-1);
    EXPECT_EQ(locked.deviceTurns(), 3);
    EXPECT_TRUE(locked.videoSizeChanged(1080, 2400)) << "first size, turns unknown";
    EXPECT_EQ(locked.orientationTurns(), std::nullopt) << "a first size is no flip";
    EXPECT_TRUE(locked.videoSizeChanged(2400, 1080));
    EXPECT_EQ(locked.orientationTurns(), 3);

    // A density of 0: the video width over 2.5.
    AndroidDisplayRotation flat(scripted(std::make_shared<ShellAnswers>(
        ShellAnswers{{"wm size", "Physical size: 1080x2400"}, {"wm density", "Physical density: 0"}})));
    flat.readDisplay();
    flat.videoSizeChanged(720, 1600);
    EXPECT_DOUBLE_EQ(*flat.pointScale(), 2.5);
}

// Through Debian's adb server: the virtual phone's size, density and
// rotation, and the lock it is put in through its settings.
TEST(AndroidDisplayRotation, ReadsTheVirtualPhone) {
    tolvane::testing::OnlineAndroidPhone online;
    const auto& phone = online.phone;
    const auto& client = online.client;
    ASSERT_EQ(online.shell("settings put system accelerometer_rotation 0; settings put system user_rotation 1")
                  .status,
              0);
    ASSERT_EQ(online.shell("wm size 720x1600").status, 0);

    AndroidDisplayRotation screen(phone.serial(), client.sdk);
    screen.readDisplay();
    const auto display = screen.display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->pixels, (Size{720, 1600})) << "the override size";
    const auto physical = online.shell("wm density").out;
    EXPECT_GT(display->scale, 0) << physical;
    EXPECT_EQ(screen.displayRotation(), 1);
    EXPECT_EQ(screen.orientationTurns(), 3);
    EXPECT_EQ(screen.deviceTurns(), 3);

    AndroidDisplayRotation unreachable("127.0.0.1:1", client.sdk);
    unreachable.readDisplay();
    EXPECT_EQ(unreachable.display(), std::nullopt);
}
