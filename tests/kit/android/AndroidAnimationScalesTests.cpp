// Animation scales and the settings memories: the readers and the command
// as tables, the memories over in-memory user defaults, and slowing and
// restoring the virtual phone's animations through Debian's adb server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OnlineAndroidPhone.h"
#include "StandardDefaults.h"
#include "android/AndroidAnimationScales.h"
#include "android/AndroidSettingsMemory.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;

namespace {

// The tests that change scales through AndroidAnimationSlowing hold one of these for their whole
// body. The order of the members matters: guard is built from defaults, so defaults comes first
// and is also destroyed last.
struct StandardDefaults {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults guard{defaults};
};

}  // namespace

TEST(AndroidAnimationScales, ReadsRestoresAndSets) {
    // The last three lines count, so the leading 2 of "2 1 1 0.5" is dropped like the linker's
    // warning. A lowercase null is a scale that was never set and reads as 1, and blanks around a
    // number are ignored. Two lines are too few, and three with NULL and abc among them give no
    // scales at all rather than some of them.
    struct Read {
        const char* output;
        std::optional<AnimationScales> scales;
    } reads[] = {
        {"1.0\nnull\n0.5\n", AnimationScales{1, 1, 0.5}},
        {"WARNING: linker: something\n5\n5.0\n\t1 \n", AnimationScales{5, 5, 1}},
        {"2\n1\n1\n0.5\n", AnimationScales{1, 1, 0.5}},
        {"1.0\nnull\n", std::nullopt},
        {"1.0\nNULL\nabc\n", std::nullopt},
    };
    for (const auto& r : reads) EXPECT_EQ(animationScales(r.output), r.scales) << r.output;

    // The first list is what the device has, the second what it is to get. Whole numbers are
    // written without a decimal point.
    EXPECT_EQ(animationScaleCommand({5, 5, 5}, {0.5, 1, 1}),
              "settings put global window_animation_scale 0.5; settings put global transition_animation_scale 1; "
              "settings put global animator_duration_scale 1");
    EXPECT_EQ(animationScaleCommand({1, 1, 0.5}, {5, 5, 5}),
              "settings put global window_animation_scale 5; settings put global transition_animation_scale 5; "
              "settings put global animator_duration_scale 5");
    // Nothing differs, so the command is empty and the caller has nothing to run.
    EXPECT_EQ(animationScaleCommand({5, 5, 5}, {5, 5, 5}), "");
    // Lists of different lengths are followed only as far as the shorter one: one current scale
    // against two wanted gives one setting.
    EXPECT_EQ(animationScaleCommand({1}, {5, 5}), "settings put global window_animation_scale 5");

    // Of the current scales only a 5, the slowed value, is replaced by the remembered one. In {5,
    // 2, 1} the 2 and the 1 were set by something else since, so they stay and only the first
    // becomes 0.5.
    EXPECT_EQ(restoredAnimationScales({5, 2, 1}, {0.5, 0.5, 0.5}), (std::vector<double>{0.5, 2, 1}));
    EXPECT_EQ(restoredAnimationScales({5, 5, 0.5}, {1, 1, 1}), (std::vector<double>{1, 1, 0.5}));
}

TEST(AndroidSettingsMemory, RemembersOnlyTheFirstValuesUntilForgotten) {
    // Both memories share one store and must keep to their own keys in it.
    auto defaults = UserDefaults::inMemory();
    AndroidRotationMemory rotation(defaults);
    AndroidAnimationScaleMemory scales(defaults);

    rotation.remember(1, 0, "A");
    // Only the first values for a udid count. Taking a later call would remember the already
    // changed setting as the one to go back to.
    rotation.remember(0, 3, "A");
    rotation.remember(0, 2, "B");
    EXPECT_EQ(rotation.recall("A"), (std::pair<std::int64_t, std::int64_t>{1, 0})) << "never overwritten";
    EXPECT_EQ(rotation.recall("B"), (std::pair<std::int64_t, std::int64_t>{0, 2}));
    rotation.forget("A");
    EXPECT_EQ(rotation.recall("A"), std::nullopt);
    EXPECT_EQ(rotation.recall("B"), (std::pair<std::int64_t, std::int64_t>{0, 2}));

    scales.remember({1, 1, 0.5}, "A");
    scales.remember({5, 5, 5}, "A");
    EXPECT_EQ(scales.recall("A"), (AnimationScales{1, 1, 0.5}));
    // The stored form is checked exactly, an object of arrays by udid: entries saved in another
    // shape would read as none. A is gone from the rotations because it was forgotten above.
    EXPECT_EQ(defaults->object("androidAnimationScalesBefore"), nlohmann::json({{"A", {1.0, 1.0, 0.5}}}));
    EXPECT_EQ(defaults->object("androidRotationBefore"), nlohmann::json({{"B", {0, 2}}}));

    // Entries of the wrong shape read as none and stay until forgotten.
    defaults->set("androidRotationBefore", {{"C", {1, 2, 3}}, {"D", {1.5, 0}}, {"E", "x"}});
    defaults->set("androidAnimationScalesBefore", {{"C", {1, 1}}, {"D", {1, "x", 1}}});
    // For the rotation C has three numbers instead of two, D a fraction and E no list; for the
    // scales C is one short and D has text among its numbers.
    for (const char* udid : {"C", "D", "E"}) EXPECT_EQ(rotation.recall(udid), std::nullopt) << udid;
    for (const char* udid : {"C", "D"}) EXPECT_EQ(scales.recall(udid), std::nullopt) << udid;
    // Forgetting works on an entry that can't be read, and leaves the other unreadable ones as
    // they are.
    rotation.forget("C");
    EXPECT_EQ(defaults->object("androidRotationBefore"), nlohmann::json({{"D", {1.5, 0}}, {"E", "x"}}));

    // Forgetting what isn't there writes nothing.
    int writes = 0;
    // Set only now, so that the writes made above don't count.
    defaults->setOnChange([&](const std::string&) { ++writes; });
    scales.forget("nobody");
    AndroidAnimationScaleMemory(UserDefaults::inMemory()).forget("A");
    EXPECT_EQ(writes, 0);
}

// A device that takes no setting keeps what it had: both ways fail with
// the device's name after reading the scales back.
TEST(AndroidAnimationScales, ADeviceThatKeepsItsScalesFails) {
    StandardDefaults standard;
    for (const bool slow : {true, false}) {
        // The scales start opposite to what is asked for, so that there is something to set in
        // both directions.
        const std::string current = slow ? "1\n1\n1\n" : "5\n5\n5\n";
        std::vector<std::string> commands;
        AndroidAnimationSlowing device({"S", "udid-1", "Pixel 9", {}}, [&](const std::string& command, double) {
            commands.push_back(command);
            // Reading gives the same scales each time, and putting answers with nothing, as if it
            // had worked.
            return command.rfind("settings get", 0) == 0 ? current : std::string();
        });
        try {
            device.setSlowAnimations(slow);
            ADD_FAILURE() << "no failure";
        } catch (const TolvaneError& e) {
            EXPECT_STREQ(e.what(), slow ? "Pixel 9 kept its animations at their speed" : "Pixel 9 kept its animations slow");
        }
        // One command reads, one puts and one reads back; only the last can show that the put had
        // no effect.
        EXPECT_EQ(commands.size(), 3u);
    }
    AndroidAnimationSlowing silent({"S", "udid-2", "Pixel 9", {}}, [](const std::string&, double) {
        return std::string("Error: settings unavailable\n");
    });
    // The inner catch checks the sentence and throws again, so that the outer check still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                silent.slowAnimations();
            } catch (const TolvaneError& e) {
                EXPECT_STREQ(e.what(), "The device didn't report its animation scales");
                throw;
            }
        },
        TolvaneError);
}

// Through Debian's adb server: the virtual phone's own settings are slowed
// and put back to what they were before the first slowing.
TEST(AndroidAnimationScales, SlowsAndRestoresTheVirtualPhone) {
    StandardDefaults standard;
    tolvane::testing::OnlineAndroidPhone online;
    const auto& phone = online.phone;
    const auto& client = online.client;
    auto setting = [&](const std::string& key) {
        return online.shell("settings get global " + key).out;
    };
    // A value other than 1 tells putting back what was there apart from falling back to the normal
    // speed.
    ASSERT_EQ(online.shell("settings put global window_animation_scale 0.5").status, 0);

    AndroidAnimationSlowing device({phone.serial(), "udid-9", "Pixel 9", client.sdk});
    EXPECT_FALSE(device.slowAnimations());
    // The result says whether the animations are slow now, not whether the call succeeded: a
    // successful restore gives false.
    EXPECT_TRUE(device.setSlowAnimations(true));
    EXPECT_TRUE(device.setSlowAnimations(true)) << "already slow: nothing to set, the memory stays";
    EXPECT_EQ(setting("animator_duration_scale"), "5\n");
    AndroidAnimationScaleMemory::withShared(
        [](auto& memory) { EXPECT_EQ(memory.recall("udid-9"), (AnimationScales{0.5, 1, 1})); });

    // Restoring also forgets the remembered scales, so that the next slowing remembers the values
    // of its own time.
    EXPECT_FALSE(device.setSlowAnimations(false));
    EXPECT_EQ(setting("window_animation_scale"), "0.5\n");
    EXPECT_EQ(setting("transition_animation_scale"), "1\n");
    AndroidAnimationScaleMemory::withShared([](auto& memory) { EXPECT_EQ(memory.recall("udid-9"), std::nullopt); });

    // Nothing remembered: every slowed scale goes to 1, a fast one stays.
    ASSERT_EQ(
        online.shell("settings put global window_animation_scale 5; settings put global transition_animation_scale 2")
            .status,
        0);
    // Without a memory the 2 goes to 1 too, whereas restoring from remembered scales would have
    // kept it.
    EXPECT_FALSE(device.setSlowAnimations(false));
    EXPECT_EQ(setting("window_animation_scale"), "1\n");
    EXPECT_EQ(setting("transition_animation_scale"), "1\n");
    EXPECT_EQ(setting("animator_duration_scale"), "1\n");

    // Here adb itself fails, and its failure comes through as it is, not as a device that didn't
    // report its scales.
    AndroidAnimationSlowing gone({"127.0.0.1:1", "udid-9", "Pixel 9", client.sdk});
    EXPECT_THROW(gone.slowAnimations(), ADB::Failure);
}
