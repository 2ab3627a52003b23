// Control Center's Lock Rotation read from trees the test gives as the
// bridge would, and the screen queries that need no device: what a device
// without a picture answers, the lock requests' answers, the Back button
// and the settings of each kind of device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ScriptedAnswers.h"
#include "foundation/Clock.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;
using tolvane::testing::treeAnswer;
using tolvane::testing::unchangedAnswer;

// Turns the outcome of a call into text that can be compared in one line. A body that returns
// gives "no failure", so a missing throw shows up as a mismatch with the expected message. Only
// TolvaneError is caught; another exception leaves the helper and fails the test by itself.
std::string queryFailure(const std::function<void()>& body) {
    try {
        body();
        return "no failure";
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

// A Control Center tree with these extra nodes after its application node.
std::string controlCenter(const std::string& nodes) {
    // The nodes array is left open here and closed in the return. The comma goes in only when
    // there are nodes to add, since a trailing comma would make the JSON invalid.
    std::string tree = R"({"nodes":[{"y":"Application","pid":61,"f":[0,0,390,844],"o":"1"})";
    if (!nodes.empty()) tree += "," + nodes;
    return tree + R"(],"full":true})";
}
// The three switches differ only in "v": "1" is on, "0" is off, and the third has no "v" at all,
// so its state can't be read from the tree.
const std::string switchOn = R"({"p":0,"o":"2","y":"Switch","l":"Lock Rotation","id":"orientation-lock","v":"1","f":[40,300,70,70]})";
const std::string switchOff = R"({"p":0,"o":"2","y":"Switch","l":"Lock Rotation","id":"orientation-lock","v":"0","f":[40,300,70,70]})";
const std::string switchWithoutState = R"({"p":0,"o":"2","y":"Switch","l":"Lock Rotation","id":"orientation-lock","f":[40,300,70,70]})";
// Not a switch, but a second sign of the lock: the cases below expect it to turn noSwitch into
// stillOn when no switch gives a state.
const std::string statusBarLocked = R"({"p":0,"o":"3","y":"Other","id":"lock.rotation","f":[300,10,12,12]})";
const std::string wifi = R"({"p":0,"o":"4","y":"Button","l":"Wi-Fi","id":"wifi-button","f":[120,300,70,70]})";
// pageIndicator(2) has the value "page 2 of 3", which puts the tree on a page other than the
// first.
std::string pageIndicator(int page) {
    return R"({"p":0,"o":"5","y":"PageIndicator","v":"page )" + std::to_string(page) +
           R"( of 3","t":["Adjustable"],"f":[370,300,12,90]})";
}

TEST(NativeScreenQueries, LockRotationWithoutATapThatWorks) {
    // No picture has come, so every tap fails before reaching the device.
    struct Case {
        const char* name;
        std::string nodes;
        NativeEngine::LockRotationResult result;
    };
    using R = NativeEngine::LockRotationResult;
    // The rows with the status bar locked repeat the row before them with that one node added, so
    // a changed result can only come from it. A switch that is off settles the answer without a
    // tap.
    const Case cases[] = {
        {"a switch that is off", switchOff + "," + wifi, R::alreadyOff},
        {"a switch that is on but can't be tapped", switchOn + "," + wifi, R::stillOn},
        {"a switch without a state", switchWithoutState + "," + wifi, R::noSwitch},
        {"the same with the status bar locked", switchWithoutState + "," + statusBarLocked, R::stillOn},
        {"no switch, first page", wifi + "," + pageIndicator(1), R::noSwitch},
        {"no switch, first page, locked", wifi + "," + pageIndicator(1) + "," + statusBarLocked, R::stillOn},
        {"no switch and no pages", wifi, R::noSwitch},
        {"no switch, second page, the tap fails", wifi + "," + pageIndicator(2), R::noSwitch},
        {"the same, locked", wifi + "," + pageIndicator(2) + "," + statusBarLocked, R::stillOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on;
        on.answer([&](const nlohmann::json&) { return treeAnswer(20, controlCenter(c.nodes)); });
        const auto tree = on.engine->accessibilityTree(false);
        // Guards the check after it: a tree not taken for Control Center would make the result say
        // nothing about the switch. As an ASSERT it ends the whole test, so later cases don't run.
        ASSERT_TRUE(tree.showsControlCenter());
        EXPECT_EQ(on.engine->turnOffRotationLock(tree), c.result);
        // The one request is the accessibilityTree call above, so turnOffRotationLock worked from
        // the tree it was handed.
        EXPECT_EQ(on.asked("ax_tree").size(), 1u) << "nothing more was asked";
        EXPECT_TRUE(on.bridge.calls("touch").empty());
    }
}

TEST(NativeScreenQueries, AFullTreeMadeAfterATimeIsAwaitedForAWhile) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) {
        // The first request names no generation and gets generation 1, marked as not full. Only
        // the follow-up, which carries newer_than, gets the full generation 2.
        if (!request.contains("newer_than")) return treeAnswer(1, controlCenter(wifi), {{"full", false}});
        return treeAnswer(2, controlCenter(wifi + "," + switchOn));
    });
    // Taken before anything is asked, so a tree made during the call counts as later than this
    // time.
    const double before = hostMediaTime();
    const auto full = on.engine->fullTree(before);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->generation, 2u);
    EXPECT_TRUE(full->isFull);
    const auto asked = on.asked("ax_tree");
    ASSERT_EQ(asked.size(), 2u);
    // 1 is the generation of the partial tree just received. The fallback of 0 makes a missing
    // field fail here.
    EXPECT_EQ(asked[1].value("newer_than", 0), 1);
    EXPECT_FALSE(asked[1].contains("refresh"));
    EXPECT_GE(asked[1].value("wait_ms", 0), 100);
    EXPECT_LE(asked[1].value("wait_ms", 0), 3000);

    // A tree from before the time, or none at all, is no answer.
    EXPECT_FALSE(on.engine->fullTree(hostMediaTime() + 100));
    // From here each request is refused. The next call uses the same time that succeeded above, so
    // it also shows that the earlier full tree isn't handed out again in place of an answer.
    on.answer([](const nlohmann::json&) { return ScriptedAnswer{false, {{"error", "gone"}}, {}}; });
    EXPECT_FALSE(on.engine->fullTree(before));
}

TEST(NativeScreenQueries, WithoutAPictureNothingIsMeasuredReadOrTapped) {
    ScriptedAnswers on;
    // Trees do arrive here, so the failures below come from the missing picture and not from a
    // missing tree.
    on.answer([](const nlohmann::json&) { return treeAnswer(1, controlCenter(switchOn + "," + wifi)); });
    const auto tree = on.engine->accessibilityTree(false);
    EXPECT_EQ(queryFailure([&] { on.engine->screenSize(); }), "No video yet");
    EXPECT_EQ(queryFailure([&] { on.engine->elements(); }), "No video yet");
    EXPECT_EQ(queryFailure([&] { on.engine->tapControlCenter(Point{10, 10}, tree); }), "No video yet");

    AccessibilityTree::Node bare;
    bare.type = "Switch";
    // The node has no frame, and that is reported rather than "No video yet", so the frame is
    // checked before the picture. The message names the node by its type until it has a label.
    EXPECT_EQ(queryFailure([&] { on.engine->tapControlCenter(bare, tree); }), "Switch has no frame");
    bare.label = "Lock Rotation";
    EXPECT_EQ(queryFailure([&] { on.engine->tapControlCenter(bare, tree); }), "Lock Rotation has no frame");
}

TEST(NativeScreenQueries, ALockAnswerIsABoolOrNothing) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        // nullopt means the device gave no usable answer, which is kept apart from false, a
        // definite "unlocked".
        std::optional<bool> locked;
        std::optional<bool> lockScreen;
    };
    const Case cases[] = {
        {"locked", {true, {{"locked", true}, {"lock_screen", true}}, {}}, true, true},
        {"unlocked", {true, {{"locked", false}, {"lock_screen", false}}, {}}, false, false},
        {"says nothing", {true, nlohmann::json::object(), {}}, std::nullopt, std::nullopt},
        {"not a Bool", {true, {{"locked", 1}, {"lock_screen", "yes"}}, {}}, std::nullopt, std::nullopt},
        {"refused", {false, {{"error", "lock state unknown"}}, {}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on;
        // The same answer serves both requests, and each query reads its own field from it. The
        // number 1 and the text "yes" aren't converted to true.
        on.answer([&](const nlohmann::json&) { return c.answer; });
        EXPECT_EQ(on.engine->isLocked(), c.locked);
        EXPECT_EQ(on.engine->lockScreenShown(), c.lockScreen);
        // Comparing the whole list checks that each query asked exactly once and sent nothing but
        // its op.
        const std::vector<nlohmann::json> lockState{{{"op", "lock_state"}}}, lockScreen{{{"op", "lock_screen"}}};
        EXPECT_EQ(on.asked("lock_state"), lockState);
        EXPECT_EQ(on.asked("lock_screen"), lockScreen);
    }
}

TEST(NativeScreenQueries, OnlyAnAppleTVHasABackButtonAndItHasNoSettings) {
    ScriptedAnswers phone;
    EXPECT_FALSE(phone.engine->hasBackButton());
    EXPECT_EQ(queryFailure([&] { phone.engine->goBack(); }), "Kitchen iPhone has no Back button");
    const auto settings = phone.engine->supportedSettings();
    // The count and the absent sound settings are checked together, so adding a setting for phones
    // means changing the number here.
    EXPECT_EQ(settings.size(), 9u);
    for (auto sound : {DeviceSettings::Setting::volume, DeviceSettings::Setting::audioOutput,
                       DeviceSettings::Setting::audioInput})
        EXPECT_EQ(settings.count(sound), 0u);
    EXPECT_EQ(settings.count(DeviceSettings::Setting::colorFilter), 1u);

    DeviceRecord record("00008110-000A1B2C3D4E5F60", "Den Apple TV");
    // The product type is what makes this record an Apple TV.
    record.productType = "AppleTV14,1";
    ScriptedAnswers tv(record);
    EXPECT_TRUE(tv.engine->hasBackButton());
    EXPECT_TRUE(tv.engine->supportedSettings().empty());
    // The press needs a session with input ready, which this one never gets.
    EXPECT_NE(queryFailure([&] { tv.engine->goBack(); }), "Den Apple TV has no Back button");
}

}  // namespace
}  // namespace tolvane
