// The interface check against answers the test gives as the bridge would:
// the app in front's tree agreeing with iOS's display report or not (the
// mirror then follows the app), which trees count, how the app's turns are
// asked for, the time-limited answer, and the check loop's scheduling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoggedErrors.h"
#include "ScriptedAnswers.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;
using tolvane::testing::treeAnswer;
using tolvane::testing::unchangedAnswer;

// An app's tree (its application node is named, so it is in the app's
// coordinates) whose interface reports orientation code `code` (1 portrait,
// 4 landscape right).
std::string appTree(int code) {
    return R"({"orientation":)" + std::to_string(code) +
           R"(,"nodes":[{"y":"Application","l":"Mail","pid":812,"f":[0,0,390,844],"o":"1"},)"
           R"({"p":0,"d":1,"o":"17","y":"Button","l":"Send","f":[10,40,80,44]}]})";
}
// A tree of the whole panel: the application node has no name.
std::string panelTree(int code) {
    return R"({"orientation":)" + std::to_string(code) +
           R"(,"nodes":[{"y":"Application","pid":812,"f":[0,0,600,736],"o":"1"},)"
           R"({"p":0,"d":1,"o":"17","y":"Button","l":"Send","f":[10,40,80,44]}]})";
}

AccessibilityTree treeOf(const std::string& text, std::uint64_t generation, double asOf) {
    return AccessibilityTree::fromJSON(text, generation, true, asOf, asOf);
}

json display(std::int64_t id, const std::string& rotation, json extra = json::object()) {
    json shown{{"displayId", id},
               {"nativeSize", {1080, 2424}},
               {"pointScale", 3},
               {"currentOrientation", rotation},
               {"nativeOrientation", "rot0"},
               {"type", "integrated"},
               {"active", true},
               {"backlightState", "activeOn"},
               {"primary", true}};
    shown.update(extra);
    return shown;
}

json report(std::vector<json> displays) { return json{{"displays", std::move(displays)}}; }

DeviceRecord kitchenPhone() { return DeviceRecord("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone"); }

// The tree requests fail, as before the device sent a tree, so that a
// check loop the reports start doesn't bring trees of its own.
ScriptedAnswer noTree(const json&) { return tolvane::testing::failedAnswer("the device hasn't sent its accessibility tree yet"); }

// A streaming engine on a device that reports its pose, shown at `rotation`.
void foldable(NativeEngine& engine, const std::string& rotation = "rot0") {
    engine.setStatus(EngineStatus::Phase::streaming, "Live", true);
    engine.handleEvent(8, 0, R"({"hinge":180.0,"valid":true})");
    engine.applyDisplayReport(report({display(1, rotation)}));
}

bool logged(const tolvane::testing::LoggedInfo& info, const std::string& text) {
    const auto lines = info.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::size_t interfaceLines(const tolvane::testing::LoggedInfo& info) {
    const auto lines = info.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("] interface: ") != std::string::npos; });
}

TEST(NativeInterfaceCheck, TheMirrorFollowsTheAppWhileTheReportDisagreesAndLetsGoWhenItAgrees) {
    ScriptedAnswers on(kitchenPhone(), true);
    on.answer(noTree);
    tolvane::testing::LoggedInfo info;
    foldable(*on.engine);
    // The first report of a foldable has a check run soon; it finds no tree.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !on.asked("ax_tree").empty(); }, std::chrono::seconds(20)));
    const double later = hostMediaTime() + 1;

    // Report at 0°, the app at 90°: the app wins, and the report is applied again.
    EXPECT_TRUE(on.engine->checkInterface(treeOf(appTree(4), 2, later)));
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    EXPECT_TRUE(logged(info, "[" + on.engine->device().logTag() +
                                 "] interface: the app in front is at 90° (was 0°) while iOS's display report stays "
                                 "at 0°: the mirror follows the app"))
        << ::testing::PrintToString(info.lines());

    // The same turns again in a newer tree: nothing to tell, nothing applied.
    EXPECT_FALSE(on.engine->checkInterface(treeOf(appTree(4), 3, later + 0.1)));
    EXPECT_EQ(interfaceLines(info), 1u);

    // A tree older than the one used is passed over, whatever it says.
    EXPECT_FALSE(on.engine->checkInterface(treeOf(appTree(1), 1, later)));
    EXPECT_EQ(on.engine->orientationTurns(), 1);

    // The app turns on: the mirror goes with it.
    EXPECT_TRUE(on.engine->checkInterface(treeOf(appTree(3), 4, later + 0.2)));
    EXPECT_EQ(on.engine->orientationTurns(), 3);
    EXPECT_TRUE(logged(info, "interface: the app in front is at 270° (was 90°) while iOS's display report stays at 0°"));

    // Back at the report's turns: the record goes.
    EXPECT_TRUE(on.engine->checkInterface(treeOf(appTree(1), 5, later + 0.3)));
    EXPECT_EQ(on.engine->orientationTurns(), 0);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 0);
    EXPECT_TRUE(logged(info, "interface: the app in front is at 0°, as iOS's display report says again"));

    // Once contradicted, an app that reports it runs has the check run again.
    const auto asked = on.asked("ax_tree").size();
    on.engine->handleEvent(10, 0, R"({"pid":812,"name":"Mail","path":"/Mail.app","state":"Running"})");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.asked("ax_tree").size() > asked; },
                                            std::chrono::seconds(20)));
}

TEST(NativeInterfaceCheck, AReportNamingAnotherRotationDropsTheAppsRecord) {
    ScriptedAnswers on(kitchenPhone(), true);
    on.answer(noTree);
    tolvane::testing::LoggedInfo info;
    foldable(*on.engine);
    const double later = hostMediaTime() + 1;
    ASSERT_TRUE(on.engine->checkInterface(treeOf(appTree(4), 2, later)));
    ASSERT_EQ(on.engine->orientationTurns(), 1);

    // The same report again keeps the app's turns; one at 90° takes its own.
    on.engine->applyDisplayReport(report({display(1, "rot0")}));
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    on.engine->applyDisplayReport(report({display(1, "rot90")}));
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    on.engine->applyDisplayReport(report({display(1, "rot180")}));
    EXPECT_EQ(on.engine->orientationTurns(), 2) << "the record went with the rotation it was made for";

    // A tree at the report's turns then has nothing to change.
    info.clear();
    EXPECT_FALSE(on.engine->checkInterface(treeOf(appTree(2), 3, hostMediaTime() + 1)));
    EXPECT_EQ(interfaceLines(info), 0u);
}

TEST(NativeInterfaceCheck, TreesThatTellNothingChangeNothing) {
    struct Case {
        const char* name;
        bool pose;
        json shown;
        std::string tree;
        double asOfAfterReport;
    };
    const Case cases[] = {
        {"a device that never sent a pose", false, report({display(1, "rot0")}), appTree(4), 1},
        {"a tree within 0.5 s of the report's turn", true, report({display(1, "rot0")}), appTree(4), 0.3},
        {"a tree without interface turns", true, report({display(1, "rot0")}),
         R"({"nodes":[{"y":"Application","l":"Mail","pid":812,"f":[0,0,390,844],"o":"1"}]})", 1},
        {"a panel's tree while the inner screen shows", true,
         report({display(1, "rot0", {{"primary", false}}), display(2, "rot0", {{"primary", false}, {"active", false}})}),
         panelTree(4), 1},
        {"no display report with pixels", true, report({display(1, "rot0", {{"nativeSize", json::array()}})}),
         appTree(4), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on(kitchenPhone(), true);
        on.answer(noTree);
        tolvane::testing::LoggedInfo info;
        on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
        if (c.pose) on.engine->handleEvent(8, 0, R"({"hinge":180.0,"valid":true})");
        const double reported = hostMediaTime();
        on.engine->applyDisplayReport(c.shown);
        const auto before = on.engine->orientationTurns();
        EXPECT_FALSE(on.engine->checkInterface(treeOf(c.tree, 2, reported + c.asOfAfterReport)));
        EXPECT_EQ(on.engine->orientationTurns(), before);
        EXPECT_EQ(interfaceLines(info), 0u);
    }
}

TEST(NativeInterfaceCheck, TheAppsTurnsComeFromARecentEnoughTree) {
    // Without a pose the check changes nothing, but the app's turns are still told.
    ScriptedAnswers on(kitchenPhone(), true);
    on.answer([](const json&) { return treeAnswer(4, appTree(4)); });
    const double since = hostMediaTime();
    EXPECT_EQ(on.engine->interfaceTurns(5, since), 1);
    ASSERT_EQ(on.asked("ax_tree").size(), 1u);
    EXPECT_EQ(on.asked("ax_tree")[0].value("refresh", false), true);
    EXPECT_EQ(on.engine->orientationTurns(), std::nullopt);

    // The held tree answers at once while it is recent enough.
    EXPECT_EQ(on.engine->interfaceTurns(5, since), 1);
    EXPECT_EQ(on.asked("ax_tree").size(), 1u);
}

TEST(NativeInterfaceCheck, OlderTreesAreAskedPastUntilTheLimit) {
    ScriptedAnswers on(kitchenPhone(), true);
    on.answer([](const json& request) {
        // First a tree from before the time asked for, then nothing newer.
        if (!request.contains("newer_than")) return treeAnswer(7, appTree(4), {{"age_ms", 30000}});
        return unchangedAnswer();
    });
    const double began = hostMediaTime();
    EXPECT_EQ(on.engine->interfaceTurns(1.0, began), std::nullopt);
    EXPECT_GE(hostMediaTime() - began, 1.0);
    const auto asked = on.asked("ax_tree");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_FALSE(asked[0].contains("newer_than"));
    for (std::size_t i = 1; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].value("newer_than", 0), 7) << asked[i].dump();
        EXPECT_EQ(asked[i].value("refresh", false), true);
        EXPECT_LE(asked[i].value("wait_ms", 0), 1000);
    }
}

TEST(NativeInterfaceCheck, NoTurnsFromAFailureOrFromAPanelTreeOfTheInnerScreen) {
    {
        ScriptedAnswers on(kitchenPhone(), true);
        on.answer(noTree);
        EXPECT_EQ(on.engine->interfaceTurns(2, hostMediaTime()), std::nullopt);
        EXPECT_EQ(on.asked("ax_tree").size(), 1u) << "a failed request ends the asking";
    }
    {
        ScriptedAnswers on(kitchenPhone(), true);
        on.answer(noTree);
        on.engine->handleEvent(8, 0, R"({"hinge":180.0,"valid":true})");
        on.engine->applyDisplayReport(report({display(2, "rot0", {{"primary", false}})}));
        ASSERT_EQ(on.engine->innerShown(), true);
        on.answer([](const json&) { return treeAnswer(3, panelTree(4)); });
        EXPECT_EQ(on.engine->interfaceTurns(2, hostMediaTime()), std::nullopt);
    }
}

TEST(NativeInterfaceCheck, TreesOfTheFoldablesInnerScreenAreFittedToIt) {
    const std::string turnedApp =
        R"({"orientation":4,"nodes":[{"y":"Application","l":"Mail","pid":812,"f":[0,0,736,600],"o":"1"}]})";
    struct Case {
        const char* name;
        json shown;
        std::string tree;
        std::optional<Size> displaySize;
        std::optional<std::int64_t> displayTurns;
    };
    // The inner panel: 2208 x 1800 pixels at 3 pixels a point.
    const json inner = display(2, "rot0", {{"primary", false}, {"nativeSize", {2208, 1800}}});
    const json cover = display(1, "rot0", {{"active", false}, {"backlightState", "off"}});
    const Case cases[] = {
        {"a panel tree upright", report({cover, inner}), panelTree(1), Size{736, 600}, 0},
        {"a panel tree a quarter turned", report({cover, display(2, "rot90", {{"primary", false}, {"nativeSize", {2208, 1800}}})}),
         panelTree(1), Size{600, 736}, 1},
        {"a panel tree with Display Zoom", report({cover, display(2, "rot0", {{"primary", false}, {"nativeSize", {2208, 1800}},
                                                                             {"bounds", {0, 0, 2484, 2025}}})}),
         panelTree(1), Size{828, 675}, 0},
        {"an app still at its upright size while turned", report({cover, inner}), turnedApp, Size{600, 736},
         std::nullopt},
        {"an app tree of the cover", report({display(1, "rot0"), display(2, "rot0", {{"active", false}})}), turnedApp,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on(kitchenPhone(), true);
        on.answer(noTree);
        on.engine->applyDisplayReport(c.shown);
        on.answer([&](const json&) { return treeAnswer(9, c.tree); });
        const auto tree = on.engine->accessibilityTree(false);
        EXPECT_EQ(tree.displaySize, c.displaySize);
        EXPECT_EQ(tree.displayTurns, c.displayTurns);
        EXPECT_EQ(on.engine->accessibilityTree(false).displaySize, c.displaySize) << "the held tree is the fitted one";
    }
}

TEST(NativeInterfaceCheck, AnAnswerIsTheOperationsOrNoneOnceTheLimitPasses) {
    EXPECT_EQ(NativeEngine::answer(5, [] { return std::optional<std::int64_t>(3); }), 3);
    EXPECT_EQ(NativeEngine::answer(5, [] { return std::optional<std::int64_t>(); }), std::nullopt);
    EXPECT_EQ(NativeEngine::answer(5, []() -> std::optional<std::int64_t> { throw TolvaneError("no tree"); }),
              std::nullopt);

    // An operation that outlives the limit is left to finish on its own.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    const double began = hostMediaTime();
    const auto late = NativeEngine::answer(0.2, [gate] {
        std::unique_lock lock(gate->mutex);
        tolvane::testing::waitOn(gate->cv, lock, [&] { return gate->open; });
        gate->finished = true;
        gate->cv.notify_all();
        return std::optional<std::int64_t>(2);
    });
    EXPECT_EQ(late, std::nullopt);
    EXPECT_GE(hostMediaTime() - began, 0.25);
    std::unique_lock lock(gate->mutex);
    gate->open = true;
    gate->cv.notify_all();
    EXPECT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->finished; }));
}

// Tree requests that each wait until the test lets them be answered (the
// script holds the requesting thread, so one at a time).
struct HeldTrees {
    std::mutex mutex;
    std::condition_variable cv;
    int released = 0;
    int asked = 0;

    ScriptedAnswer answer() {
        std::unique_lock lock(mutex);
        const int mine = asked++;
        cv.notify_all();
        tolvane::testing::waitOn(cv, lock, [&] { return released > mine; });
        return noTree({});
    }
    bool waitAsked(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return asked >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        ++released;
        cv.notify_all();
    }
};

TEST(NativeInterfaceCheck, ChecksAskedForDuringACheckGiveOneMoreRun) {
    ScriptedAnswers on(kitchenPhone(), true);
    auto held = std::make_shared<HeldTrees>();
    on.answer([held](const json& request) {
        return request.value("op", "") == "ax_tree" ? held->answer() : noTree(request);
    });
    on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);

    on.engine->scheduleInterfaceCheck(0.05);
    ASSERT_TRUE(held->waitAsked(1));
    for (int i = 0; i < 3; ++i) on.engine->scheduleInterfaceCheck(0.05);
    held->release();
    ASSERT_TRUE(held->waitAsked(2)) << "a check asked for while one ran runs once more";
    held->release();
    // The loop ended after that one run: the next request starts a new loop.
    on.engine->scheduleInterfaceCheck(0.05);
    ASSERT_TRUE(held->waitAsked(3));
    held->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(held->asked, 3) << "three requests for checks while one ran gave a single extra run";
    for (int i = 0; i < 4; ++i) held->release();
}

TEST(NativeInterfaceCheck, ACheckThatHangsLetsTheLoopGoOnAfterItsLimit) {
    ScriptedAnswers on(kitchenPhone(), true);
    struct Asked {
        std::mutex mutex;
        std::vector<double> at;
    };
    auto asked = std::make_shared<Asked>();
    on.answer([asked](const json& request) {
        if (request.value("op", "") != "ax_tree") return noTree(request);
        std::lock_guard lock(asked->mutex);
        asked->at.push_back(hostMediaTime());
        // The first tree comes long after the check's 4 s; the next at once.
        ScriptedAnswer answer = noTree(request);
        if (asked->at.size() == 1) answer.delay = std::chrono::seconds(10);
        return answer;
    });
    on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);

    on.engine->scheduleInterfaceCheck(0.05);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.asked("ax_tree").size() == 1; }, std::chrono::seconds(20)));
    on.engine->scheduleInterfaceCheck(0.05);
    // Its time, written after the request is counted as asked.
    auto timesTaken = [&] {
        std::lock_guard lock(asked->mutex);
        return asked->at.size();
    };
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return timesTaken() == 2; }, std::chrono::seconds(30)))
        << "the run asked for during the hanging check comes";
    std::lock_guard lock(asked->mutex);
    EXPECT_GE(asked->at[1] - asked->at[0], 4.0) << "the loop waited out the check's limit first";
    EXPECT_LT(asked->at[1] - asked->at[0], 10.0) << "the loop didn't wait for the late answer";
}

TEST(NativeInterfaceCheck, TheLoopWaitsForTheConnectionAndChecksOnlyWhileStreaming) {
    ScriptedAnswers on(kitchenPhone(), true);
    auto held = std::make_shared<HeldTrees>();
    held->released = 100;
    on.answer([held](const json& request) {
        return request.value("op", "") == "ax_tree" ? held->answer() : noTree(request);
    });

    // Not streaming: the check is skipped, and the loop ends.
    on.engine->setStatus(EngineStatus::Phase::preparing, "Preparing");
    on.engine->scheduleInterfaceCheck(0.05);
    on.engine->scheduleInterfaceCheck(0.05);

    // While connecting the loop waits; streaming lets it check.
    on.engine->setStatus(EngineStatus::Phase::connecting, "Connecting");
    on.engine->scheduleInterfaceCheck(0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(held->asked, 0) << "no check before the connection is made";
    on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    EXPECT_TRUE(held->waitAsked(1));
}

TEST(NativeInterfaceCheck, NoCheckRunsWhileARotationIsUnderWay) {
    ScriptedAnswers on(kitchenPhone(), true);
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool turning = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    on.answer([gate](const json& request) {
        if (request.value("op", "") != "set_orientation") return noTree(request);
        std::unique_lock lock(gate->mutex);
        gate->turning = true;
        gate->cv.notify_all();
        tolvane::testing::waitOn(gate->cv, lock, [&] { return gate->open; });
        return ScriptedAnswer{true, {{"changed", false}}, {}};
    });
    on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    tolvane::testing::EndingThread rotation([&] {
        try {
            on.engine->rotate(DeviceOrientation::landscapeLeft);
        } catch (const std::exception&) {
        }
    });
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->turning; }));
    }
    on.engine->scheduleInterfaceCheck(0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(on.asked("ax_tree").empty()) << "the check was skipped while the device turned";
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->cv.notify_all();
    }
    rotation.join();
}

TEST(NativeInterfaceCheck, APausingLoopDoesNotKeepTheEngineAlive) {
    std::weak_ptr<NativeEngine> weak;
    {
        ScriptedAnswers on(kitchenPhone(), true);
        on.answer(noTree);
        on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
        on.engine->scheduleInterfaceCheck(3);
        weak = on.engine;
    }
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return weak.expired(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tolvane
