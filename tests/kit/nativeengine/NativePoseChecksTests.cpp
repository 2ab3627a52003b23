// Rotating a device that reports its pose (a foldable) with answers the
// test gives as the bridge would: the hinge held before the first
// orientation, the picker's orientation names, the display report's word
// on whether the screen turned, the fold put back when the mirror moves to
// the other screen, and the notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LoggedErrors.h"
#include "ScriptedAnswers.h"
#include "foundation/Clock.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;
using tolvane::testing::failedAnswer;

// A foldable's display report: the cover (display 1, primary) and the
// inner screen (display 2), the one shown lit, at that rotation.
nlohmann::json foldableReport(bool inner, const std::string& rotation) {
    // Sizes are in pixels at 3 to a point: the cover's 1080x2520 is 360x840 points and the inner
    // screen's 1920x2160 is 640x720. Both panels carry the same rotation, so which of them is
    // active is what tells the shown screen.
    auto panel = [&](int id, bool shown, nlohmann::json size) {
        return nlohmann::json{{"displayId", id},
                              {"type", "integrated"},
                              {"nativeSize", std::move(size)},
                              {"pointScale", 3},
                              {"currentOrientation", rotation},
                              {"primary", id == 1},
                              {"active", shown},
                              {"backlightState", shown ? "activeOn" : "off"}};
    };
    return {{"displays", {panel(1, !inner, {1080, 2520}), panel(2, inner, {1920, 2160})}}};
}

// Indexed by quarter turns from 0 to 3 with no range check: landscapeRight is 1,
// portraitUpsideDown 2 and landscapeLeft 3.
std::string rotationOf(std::int64_t turns) {
    static const char* names[] = {"rot0", "rot90", "rot180", "rot270"};
    return names[turns];
}

// Answers "set_pose" with success and "display_info" with `report`; fails
// everything else.
ScriptedAnswers::Script poseDevice(std::function<nlohmann::json()> report) {
    // The report is built anew for each "display_info", so a test that changes what its callback
    // reads changes the next answer. The failures matter too: with "ax_tree" refused, the engine
    // gets no word from the app in front and has the display report alone to judge by.
    return [report = std::move(report)](const nlohmann::json& request) -> ScriptedAnswer {
        const std::string op = request.value("op", "");
        if (op == "set_pose") return {};
        if (op == "display_info") return {true, report(), {}};
        return failedAnswer("not here");
    };
}

// Keeps whole bodies in the order asked, so a test can also see which request carried "wake".
// Orientation requests share the same op and are told apart by their key.
std::vector<nlohmann::json> hingeRequests(const ScriptedAnswers& on) {
    auto asked = on.asked("set_pose");
    std::erase_if(asked, [](const nlohmann::json& body) { return !body.contains("hinge"); });
    return asked;
}

// Keeps repeats, so the length of the list tells whether an orientation was sent again.
std::vector<std::string> orientationRequests(const ScriptedAnswers& on) {
    std::vector<std::string> names;
    for (const auto& body : on.asked("set_pose"))
        if (body.contains("orientation")) names.push_back(body.value("orientation", ""));
    return names;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

// The expected order is a hinge that wakes the picker, the same hinge again without waking, then
// the orientation. The second rotation must send its orientation alone.
TEST(NativePoseChecks, TheFirstRotationHoldsTheFoldAndLaterOnesOnlyTurn) {
    tolvane::testing::LoggedInfo logged;
    ScriptedAnswers on;
    std::atomic<std::int64_t> shown{0};
    on.answer(poseDevice([&] { return foldableReport(false, rotationOf(shown)); }));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    // Gives the engine a known angle, 180, which both hinge requests and the note must then
    // repeat.
    on.engine->handleEvent(8, 0, R"({"hinge":180,"valid":true,"posture":3})");

    // Set before rotate, so the first report the engine asks for already says rot90, which is
    // landscapeRight's one quarter turn, and nothing is sent again.
    shown = 1;
    const auto note = on.engine->rotate(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::holdsPose);
    EXPECT_EQ(note->message,
              "Kitchen iPhone now holds its fold (180\u00b0) and orientation in place of its sensors while it's "
              "mirrored, as after fold: folding or turning it by hand does nothing until mirroring stops.");
    const std::vector<nlohmann::json> hinges{{{"op", "set_pose"}, {"hinge", 180.0}, {"wake", true}},
                                             {{"op", "set_pose"}, {"hinge", 180.0}}};
    EXPECT_EQ(hingeRequests(on), hinges);
    EXPECT_EQ(orientationRequests(on), std::vector<std::string>{"landscape-right"})
        << "the first report showed the turn: one orientation request";
    // A device that reports its pose is turned through "set_pose" alone; the other op would fail
    // here anyway.
    EXPECT_TRUE(on.asked("set_orientation").empty());
    EXPECT_TRUE(anyLineHas(logged.lines(), "rotate: orientation picker woken, hinge 180\u00b0 held before the first "
                                           "orientation"));
    EXPECT_TRUE(anyLineHas(logged.lines(), "rotate: orientation landscape-right for the cover"));
    EXPECT_EQ(on.engine->deviceTurns(), 1);

    shown = 2;
    // No note this time, since the hold was told with the first rotation. The hinge count of 2
    // below is still that of the first turn.
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::portraitUpsideDown), std::nullopt);
    EXPECT_EQ(hingeRequests(on).size(), 2u) << "no hinge the second time";
    EXPECT_EQ(orientationRequests(on), (std::vector<std::string>{"landscape-right", "pud"}));
}

// A fold made before the rotation already holds the hinge, so rotating needs one waking request
// instead of two hinge requests, and brings no note about the hold.
TEST(NativePoseChecks, AHingeSentBeforeWakesThePickerOnce) {
    tolvane::testing::LoggedInfo logged;
    ScriptedAnswers on;
    // The device stands at rot270, landscapeLeft's three quarter turns, from its first answer,
    // while the engine starts from the rot0 applied below.
    on.answer(poseDevice([] { return foldableReport(false, "rot270"); }));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    on.engine->handleEvent(8, 0, R"({"hinge":100,"valid":true,"posture":2})");
    // The device never reports the new angle: the fold waits 3 s for it.
    on.engine->setHinge(90);

    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeLeft), std::nullopt);
    // The first request is setHinge's and the second is rotate's. Both say 90, the angle asked
    // for, though the last event reported 100: repeating the reported one would undo the fold.
    const std::vector<nlohmann::json> hinges{{{"op", "set_pose"}, {"hinge", 90.0}},
                                             {{"op", "set_pose"}, {"hinge", 90.0}, {"wake", true}}};
    EXPECT_EQ(hingeRequests(on), hinges);
    EXPECT_TRUE(anyLineHas(logged.lines(), "hinge 90\u00b0 sent again before the first orientation"));
}

// Without a hinge reading the angle is chosen from the posture when one came, else from the screen
// shown: 180 for the inner screen, 0 for the cover. Posture 2 gives 130 and posture 3 gives 180.
TEST(NativePoseChecks, TheHingeAndOrientationSentWithoutAKnownAngle) {
    // Two panels tell the device folds before any pose came. The inner
    // screen stands a quarter turn from the cover, and so do its names.
    struct Case {
        const char* name;
        bool inner;
        const char* pose;  // a pose event first, when any
        DeviceOrientation orientation;
        double hinge;
        const char* picked;
    };
    // On the inner screen the picker's name is one quarter turn behind the orientation asked:
    // portrait (0) is picked as landscape-left (3), and landscapeRight (1) as portrait (0). On the
    // cover the names match.
    const Case cases[] = {
        {"inner screen, no pose", true, nullptr, DeviceOrientation::portrait, 180, "landscape-left"},
        {"cover, no pose", false, nullptr, DeviceOrientation::landscapeLeft, 0, "landscape-left"},
        {"cover, posture part way", false, R"({"posture":2})", DeviceOrientation::portraitUpsideDown, 130, "pud"},
        {"inner screen, posture open", true, R"({"posture":3})", DeviceOrientation::landscapeRight, 180,
         "portrait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on;
        const auto target = quarterTurns(c.orientation);
        on.answer(poseDevice([&] { return foldableReport(c.inner, rotationOf(target)); }));
        // The start must differ from the target, or there would be no turn to make: upside down
        // (2) starts at rot90, and the targets 0, 1 and 3 start at rot180.
        on.engine->applyDisplayReport(foldableReport(c.inner, target == 2 ? "rot90" : "rot180"));
        if (c.pose) on.engine->handleEvent(8, 0, c.pose);

        const auto note = on.engine->rotate(c.orientation);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->kind, RotationNote::Kind::holdsPose);
        const auto hinges = hingeRequests(on);
        ASSERT_EQ(hinges.size(), 2u);
        // The fallback of -1 keeps a request without a readable angle from passing as the cover's
        // expected 0.
        EXPECT_EQ(hinges[0].value("hinge", -1.0), c.hinge);
        EXPECT_EQ(orientationRequests(on), std::vector<std::string>{c.picked});
        EXPECT_TRUE(on.asked("set_orientation").empty());
    }
}

// Neither source confirms the turn here: the report stays rot0 and the accessibility tree is
// refused. The engine then returns a note instead of throwing, and keeps no turn for the device.
TEST(NativePoseChecks, AReportThatNeverTurnsLeavesTheTurnUnconfirmed) {
    tolvane::testing::LoggedInfo logged;
    ScriptedAnswers on;
    on.answer(poseDevice([] { return foldableReport(false, "rot0"); }));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    on.engine->handleEvent(8, 0, R"({"hinge":180,"valid":true})");

    const double began = hostMediaTime();
    const auto note = on.engine->rotate(DeviceOrientation::landscapeRight);
    // A lower bound alone: the engine has to give a slow screen its time, and a slow test machine
    // may add to it.
    EXPECT_GE(hostMediaTime() - began, 4.0);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::screenUnconfirmed);
    EXPECT_EQ(note->message,
              "Tolvane couldn't confirm the screen turned to landscape_right: iOS's display report stayed portrait, "
              "which an iPhone Duo's can do while its screen turns, and the app in front didn't say which way it's "
              "turned (its accessibility tree didn't come). Check with take_screenshot or list_elements. "
              "Kitchen iPhone now holds its fold (180\u00b0) and orientation in place of its sensors while it's "
              "mirrored, as after fold: folding or turning it by hand does nothing until mirroring stops.");
    EXPECT_EQ(on.engine->deviceTurns(), std::nullopt) << "back to what it was";
    EXPECT_EQ(orientationRequests(on), (std::vector<std::string>{"landscape-right", "landscape-right"}))
        << "sent once more while the screen hadn't turned";
    EXPECT_TRUE(anyLineHas(logged.lines(), "landscape-right for the cover, sent again: the screen hadn't turned"));
    EXPECT_TRUE(anyLineHas(logged.lines(), "rotate: the screen stayed at 0\u00b0 (asked 90\u00b0; the app in front: "
                                           "no answer, iOS's display report: 0\u00b0)"));
}

// Answers like poseDevice, and "ax_tree" with a tree of the app in front
// turned as that tree's "orientation" code says (4: landscape right).
ScriptedAnswers::Script poseDeviceWithApp(nlohmann::json report, int orientationCode) {
    // Shared because an atomic can't be copied or moved along with the lambda. Each tree gets a
    // higher generation than the one before, starting at 1.
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    return [report = std::move(report), orientationCode, generation](const nlohmann::json& request) -> ScriptedAnswer {
        const std::string op = request.value("op", "");
        if (op == "set_pose") return {};
        if (op == "display_info") return {true, report, {}};
        if (op == "ax_tree") {
            // The one node is an app filling the cover, 360x840 points. Its frame stays upright
            // whatever the code, so the turn is told by "orientation" alone.
            const nlohmann::json tree{
                {"nodes", {{{"y", "Application"}, {"l", "Notes"}, {"pid", 300}, {"o", "1"}, {"f", {0, 0, 360, 840}}}}},
                {"full", true},
                {"orientation", orientationCode}};
            return tolvane::testing::treeAnswer(++*generation, tree.dump());
        }
        return failedAnswer("not here");
    };
}

// Until the pose's reports are more than half a second old, no tree is
// taken to contradict them.
void letTheReportSettle() {
    // Counted from the call, so call it right after handing the engine its report and pose; 0.6 s
    // leaves a margin over the half second.
    const double reported = hostMediaTime();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return hostMediaTime() > reported + 0.6; }));
}

// The report stays at rot0 for good, while the app's code 4 says landscape right. The app's word
// is enough to confirm the turn, and the disagreement goes into the note's text for agents, not
// its message.
TEST(NativePoseChecks, WhileTheReportLagsTheAppInFrontTells) {
    ScriptedAnswers on;
    on.answer(poseDeviceWithApp(foldableReport(false, "rot0"), 4));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    on.engine->handleEvent(8, 0, R"({"hinge":180,"valid":true})");
    letTheReportSettle();

    const auto note = on.engine->rotate(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::holdsPose);
    ASSERT_TRUE(note->forAgents);
    EXPECT_EQ(*note->forAgents,
              "iOS's display report still says portrait for this screen; the app in front is landscape_right, which "
              "the mirror and taps follow.");
    EXPECT_EQ(on.engine->deviceTurns(), 1);
    EXPECT_EQ(on.engine->orientationTurns(), 1) << "the mirror follows the app";
}

TEST(NativePoseChecks, AnAppThatStaysWhereItWasLeavesTheScreenAsItWas) {
    // The app answers portrait; Control Center can't be looked into here.
    ScriptedAnswers on;
    // Code 1 is portrait, so app and report agree that nothing turned. That makes the note
    // screenStayed, where a missing tree made it screenUnconfirmed.
    on.answer(poseDeviceWithApp(foldableReport(false, "rot0"), 1));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    on.engine->handleEvent(8, 0, R"({"hinge":180,"valid":true})");
    letTheReportSettle();

    const double began = hostMediaTime();
    const auto note = on.engine->rotate(DeviceOrientation::landscapeRight);
    EXPECT_GE(hostMediaTime() - began, 4.0);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::screenStayed);
    // Finding the text at position 0 is a starts-with check; the rest of the hold's wording is
    // compared in full in the tests above.
    EXPECT_EQ(note->message.rfind("The screen stayed portrait: the app in front may not turn to landscape_right, or "
                                  "Lock Rotation is on (Control Center didn't show). Kitchen iPhone now holds its fold",
                                  0),
              0u)
        << note->message;
    // Unlike the unconfirmed turn, this one is kept: the device took the orientation, and just the
    // screen didn't follow.
    EXPECT_EQ(on.engine->deviceTurns(), 1) << "the device itself turned";
    EXPECT_EQ(orientationRequests(on).size(), 2u);
}

TEST(NativePoseChecks, AFoldThatMovedTheMirrorIsPutBack) {
    struct Case {
        bool innerAtStart;
        const char* failure;
    };
    const Case cases[] = {
        {false, "Kitchen iPhone did not rotate: Kitchen iPhone's fold changed while it turned (the mirror moved to its "
                "inner screen). Tolvane put the fold back: rotate again."},
        {true, "Kitchen iPhone did not rotate: Kitchen iPhone's fold changed while it turned (the mirror moved to its "
               "cover). Tolvane put the fold back: rotate again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        ScriptedAnswers on;
        // Each answer shows the other screen than the one applied at the start, so the engine
        // finds the mirror moved at its first look after the turn.
        on.answer(poseDevice([&] { return foldableReport(!c.innerAtStart, "rot0"); }));
        on.engine->applyDisplayReport(foldableReport(c.innerAtStart, "rot0"));
        on.engine->handleEvent(8, 0, R"({"hinge":150,"valid":true})");

        try {
            on.engine->rotate(DeviceOrientation::landscapeLeft);
            ADD_FAILURE() << "it rotated";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.failure);
        }
        const auto asked = on.asked("set_pose");
        ASSERT_FALSE(asked.empty());
        // The last request must restore 150, the angle read before the turn, and carry no
        // orientation or "wake".
        EXPECT_EQ(asked.back(), (nlohmann::json{{"op", "set_pose"}, {"hinge", 150.0}}));
        // Once the fold has changed the orientation isn't tried again, though the screen still
        // says rot0.
        EXPECT_EQ(orientationRequests(on).size(), 1u);
        EXPECT_EQ(on.engine->deviceTurns(), std::nullopt);
    }
}

TEST(NativePoseChecks, TheInnerScreensSizeInPointsWhileItShows) {
    ScriptedAnswers on;
    EXPECT_EQ(on.engine->innerScreenPoints(), std::nullopt);
    on.engine->applyDisplayReport(foldableReport(true, "rot0"));
    // 1920 / 3 = 640 and 2160 / 3 = 720. The size is there while the inner screen is the active
    // one: none before a report, and none again once the cover shows.
    EXPECT_EQ(on.engine->innerScreenPoints(), (Size{640, 720}));
    on.engine->applyDisplayReport(foldableReport(false, "rot0"));
    EXPECT_EQ(on.engine->innerScreenPoints(), std::nullopt);
}

}  // namespace
}  // namespace tolvane
