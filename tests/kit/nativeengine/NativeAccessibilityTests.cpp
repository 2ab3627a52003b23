// The engine's side of the bridge's tree requests, against answers the
// test gives as the bridge would: what each request asks, how answers are
// read and cached, when a tree counts as showing the screen after input,
// and pressing an element through accessibility.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "GrayBuffers.h"
#include "ScriptedAnswers.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;
using tolvane::testing::treeAnswer;
using tolvane::testing::unchangedAnswer;

// The root carries the pid and the four buttons point to it with "p":0, so a press on a button has
// to take 812 from the root. The buttons differ in "o": "+17" is one the engine will send, while
// "0", "" and "abc" are not. Frames are in points on a 390 by 844 screen, the size the tests pass
// to find().
const std::string mailTree =
    R"({"nodes":[{"y":"Application","l":"Mail","pid":812,"f":[0,0,390,844],"o":"1"},)"
    R"({"p":0,"d":1,"o":"+17","y":"Button","l":"Send","f":[10,40,80,44]},)"
    R"({"p":0,"d":1,"o":"0","y":"Button","l":"Zero","f":[10,100,80,44]},)"
    R"({"p":0,"d":1,"o":"","y":"Button","l":"None","f":[10,160,80,44]},)"
    R"({"p":0,"d":1,"o":"abc","y":"Button","l":"Letters","f":[10,220,80,44]}]})";

// Gives the failure's text so that a case can compare it whole. A body that doesn't throw gives
// "no failure", which then shows in the failed comparison; an exception that isn't a TolvaneError
// passes through and fails the test.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
        return "no failure";
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

TEST(NativeAccessibility, AFirstAskWaitsAndLaterOnesAskForNewerTrees) {
    ScriptedAnswers on;
    // The script tells the two asks apart by newer_than, which the engine sends only once it has a
    // generation cached. The tree is therefore sent once, and whatever the second call returns
    // comes from the cache.
    on.answer([](const nlohmann::json& request) {
        if (request.contains("newer_than")) return unchangedAnswer();
        return treeAnswer(5, mailTree, {{"age_ms", 200}});
    });
    // Taken before the ask, to bound receivedAt from below. The answer says it is 200 ms old, so
    // receivedAt must be the moment of arrival less 0.2 s: between before - 0.2 and the time after
    // the call - 0.2, with 1e-6 for rounding.
    const double before = hostMediaTime();
    const auto first = on.engine->accessibilityTree(false);
    EXPECT_EQ(first.generation, 5u);
    EXPECT_EQ(first.asOf, first.receivedAt) << "without as_of_age_ms a tree is as of its arrival";
    EXPECT_LE(first.receivedAt, hostMediaTime() - 0.2 + 1e-6);
    EXPECT_GE(first.receivedAt, before - 0.2 - 1e-6);

    // An unchanged screen answers the cached tree.
    const auto again = on.engine->accessibilityTree(false);
    EXPECT_EQ(again.generation, 5u);
    EXPECT_EQ(again.nodes, first.nodes);

    const auto asked = on.asked("ax_tree");
    ASSERT_EQ(asked.size(), 2u);
    // Whole objects are compared, so an extra key such as refresh would fail too. With nothing
    // cached the engine lets the bridge wait up to 10 s for a tree; with generation 5 in hand it
    // asks without waiting.
    EXPECT_EQ(asked[0], (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 10000}}));
    EXPECT_EQ(asked[1], (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 0}, {"newer_than", 5}}));
}

TEST(NativeAccessibility, AnswersThatAreNoTreeFailWithTheirOwnTexts) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string failure;
    };
    // The engine's own texts name the device or begin with "accessibility tree:", while a
    // refusal's error text reaches the caller unaltered. The last two cases are successful answers
    // whose tree can't be used.
    const Case cases[] = {
        {"unchanged with nothing cached", unchangedAnswer(), "Kitchen iPhone hasn't sent its accessibility tree yet"},
        {"not an object", {true, nlohmann::json::array({1, 2}), {}}, "Unexpected accessibility reply from Kitchen iPhone"},
        {"the bridge's refusal", {false, {{"error", "the device hasn't sent its accessibility tree yet"}}, {}},
         "the device hasn't sent its accessibility tree yet"},
        {"a tree without nodes", treeAnswer(3, R"({"elements":[]})"), "accessibility tree: no nodes"},
        {"a tree that failed", treeAnswer(3, R"({"error":"AX is off"})"), "accessibility tree: AX is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case: a tree cached by an earlier one would make the "unchanged"
        // answer valid.
        ScriptedAnswers on;
        on.answer([&](const nlohmann::json&) { return c.answer; });
        EXPECT_EQ(failureOf([&] { on.engine->accessibilityTree(false); }), c.failure);
    }
}

TEST(NativeAccessibility, AnOlderAnswerIsReturnedButNeverReplacesTheCache) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json&) { return treeAnswer(7, mailTree); });
    const auto cached = on.engine->accessibilityTree(false);
    ASSERT_EQ(cached.generation, 7u);

    on.answer([](const nlohmann::json&) { return treeAnswer(3, mailTree); });
    // The timeout is given in seconds and goes out in milliseconds, 1.5 as 1500. The request names
    // the generation of the tree passed in, and refresh is set.
    const auto older = on.engine->newerAccessibilityTree(cached, 1.5);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->generation, 3u);
    auto asked = on.asked("ax_tree");
    EXPECT_EQ(asked.back(), (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 1500}, {"newer_than", 7}, {"refresh", true}}));

    // This answer carries no tree, so the 7 below can only be the cached generation. Had the
    // answer of generation 3 replaced it, this call would return 3 and the request would say
    // newer_than 3.
    on.answer([](const nlohmann::json&) { return unchangedAnswer(); });
    EXPECT_EQ(on.engine->accessibilityTree(false).generation, 7u);
    EXPECT_EQ(on.asked("ax_tree").back().value("newer_than", 0), 7);
    // Nothing newer, or a failure, is no tree rather than an error.
    EXPECT_FALSE(on.engine->newerAccessibilityTree(on.engine->accessibilityTree(false), 0));
    on.answer([](const nlohmann::json&) { return ScriptedAnswer{false, {{"error", "gone"}}, {}}; });
    EXPECT_FALSE(on.engine->newerAccessibilityTree(*older, 0));
}

TEST(NativeAccessibility, ACurrentTreeWithNoInputAndNoPictureSinceTakesOneAsk) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json&) { return treeAnswer(2, mailTree); });
    const auto tree = on.engine->accessibilityTree(true);
    EXPECT_EQ(tree.generation, 2u);
    EXPECT_FALSE(tree.isLikelyStale);
    EXPECT_EQ(on.asked("ax_tree").size(), 1u);
}

TEST(NativeAccessibility, AfterInputATreeIsTakenOnlyOnceTheInputCouldShow) {
    // No picture came since the input: the loop asks again, never with a
    // refresh, until the input is 0.6 s old, and then takes the tree.
    ScriptedAnswers on;
    // Dated 5 s before its arrival, while the input is marked just before the ask: the tree's date
    // alone can't show that it includes the input's effect.
    const auto olderThanTheInput = treeAnswer(4, mailTree, {{"as_of_age_ms", 5000}});
    on.answer([olderThanTheInput](const nlohmann::json& request) {
        return request.contains("newer_than") ? unchangedAnswer() : olderThanTheInput;
    });
    on.engine->markInput();
    const double input = *on.engine->lastInputTime();
    const auto tree = on.engine->accessibilityTree(true);
    // Measured from the input's own time and not from the start of the call, because the 0.6 s run
    // from the input. The tree is then accepted as current although its date is still before the
    // input.
    EXPECT_GE(hostMediaTime() - input, 0.6);
    EXPECT_EQ(tree.generation, 4u);
    EXPECT_FALSE(tree.isLikelyStale);
    for (const auto& each : on.asked("ax_tree")) EXPECT_FALSE(each.contains("refresh")) << each.dump();
}

TEST(NativeAccessibility, APictureAfterTheInputHasTheLoopRefreshAndTakeTheAnswer) {
    ScriptedAnswers on;
    const auto olderThanTheInput = treeAnswer(4, mailTree, {{"as_of_age_ms", 5000}});
    on.answer([olderThanTheInput](const nlohmann::json& request) {
        // Refresh must be tested first: a refresh request carries newer_than as well, and the line
        // below would answer it with "unchanged". Generation 9 has no as_of_age_ms, so it counts
        // as of its arrival, which is after the input.
        if (request.value("refresh", false)) return treeAnswer(9, mailTree);
        return request.contains("newer_than") ? unchangedAnswer() : olderThanTheInput;
    });
    // The input has to be marked before the picture is enqueued, since only a picture that comes
    // after the input makes the loop ask for a refresh.
    on.engine->markInput();
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    // The frame serial must have moved before the tree is asked for; otherwise the loop could
    // start with no picture since the input and take the other path, the one without a refresh.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->video()->frameSerial() > 0; },
                                            std::chrono::seconds(30)));
    const auto tree = on.engine->accessibilityTree(true);
    EXPECT_EQ(tree.generation, 9u);
    EXPECT_FALSE(tree.isLikelyStale);
    const auto asked = on.asked("ax_tree");
    ASSERT_GE(asked.size(), 2u);
    // The refresh names the cached generation 4 and waits at most 250 ms. It is the last request
    // because its answer ended the loop.
    EXPECT_EQ(asked.back(), (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 250}, {"newer_than", 4}, {"refresh", true}}));
    // Written as i + 1 < size to leave out the last request, the one that may refresh.
    for (std::size_t i = 0; i + 1 < asked.size(); ++i) EXPECT_FALSE(asked[i].contains("refresh")) << asked[i].dump();
}

TEST(NativeAccessibility, ATreeThatIsNeverConfirmedComesBackLikelyStale) {
    // A picture follows the input and the device never answers a refresh:
    // the budget of 6 s runs out.
    ScriptedAnswers on;
    const auto olderThanTheInput = treeAnswer(4, mailTree, {{"as_of_age_ms", 5000}});
    // Refresh requests carry newer_than, so they are answered with "unchanged" too, and the tree
    // stays at generation 4 with a date before the input.
    on.answer([olderThanTheInput](const nlohmann::json& request) {
        return request.contains("newer_than") ? unchangedAnswer() : olderThanTheInput;
    });
    on.engine->markInput();
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->video()->frameSerial() > 0; },
                                            std::chrono::seconds(30)));
    const double began = hostMediaTime();
    const auto tree = on.engine->accessibilityTree(true);
    // The bound leaves 0.3 s of slack: with a budget of 6 s the call must last at least 5.7 s.
    // When the time is up the cached tree is returned with its stale mark, and nothing is thrown.
    EXPECT_GE(hostMediaTime() - began, NativeEngine::accessibilityBudget - 0.3);
    EXPECT_TRUE(tree.isLikelyStale);
    EXPECT_FALSE(tree.isCovered);
    EXPECT_EQ(tree.generation, 4u);
}

// A still picture from after the tree that shows none of its elements (a
// plain grey screen) says something is drawn over them.
TEST(NativeAccessibility, AStillPictureFromAfterTheTreeThatHidesItsElementsIsCovered) {
    ScriptedAnswers on(DeviceRecord("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone"), true);
    on.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    // 1170 by 2532 pixels at 3 per point make 390 by 844 points, the frame of the tree's root.
    // Element frames can so be placed in the picture: Send at 10,40 sized 80 by 44 covers pixels
    // 30 to 270 across and 120 to 252 down.
    on.engine->applyDisplayReport({{"displays",
                                    {{{"displayId", 1},
                                      {"type", "integrated"},
                                      {"nativeSize", {1170, 2532}},
                                      {"pointScale", 3},
                                      {"currentOrientation", "rot0"},
                                      {"primary", true},
                                      {"active", true}}}}});
    // The tree is dated well before the picture.
    on.answer([](const nlohmann::json&) { return treeAnswer(4, mailTree, {{"as_of_age_ms", 5000}}); });
    // As large as the native size reported above, unlike the small buffers of the other tests, and
    // one even grey, so there is nothing to see where the buttons should be.
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(1170, 2532, 90), std::nullopt);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->video()->frameSerial() > 0; },
                                            std::chrono::seconds(30)));
    EXPECT_TRUE(on.engine->accessibilityTree(true).isCovered);
}

TEST(NativeAccessibility, TheFeedAnswersOnlyWhileRunningAndAfterTheLastInput) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) {
        return request.contains("newer_than") ? unchangedAnswer() : treeAnswer(6, mailTree);
    });
    EXPECT_FALSE(on.engine->accessibilityTreeIfRunning());
    EXPECT_TRUE(on.asked("ax_tree").empty()) << "nothing cached: nothing asked";

    ASSERT_EQ(on.engine->accessibilityTree(false).generation, 6u);
    // This asks the bridge as well, but with a wait of 0, and the "unchanged" answer confirms the
    // cached generation 6.
    const auto running = on.engine->accessibilityTreeIfRunning();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->generation, 6u);
    EXPECT_EQ(on.asked("ax_tree").back(), (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 0}, {"newer_than", 6}}));

    // A tree from before the last input doesn't show what the input did.
    on.engine->markInput();
    EXPECT_FALSE(on.engine->accessibilityTreeIfRunning());
}

TEST(NativeAccessibility, PreparingStartsOneBackgroundAskAtATime) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) {
        return request.contains("newer_than") ? unchangedAnswer() : treeAnswer(8, mailTree);
    });
    on.engine->prepareAccessibility();
    on.engine->prepareAccessibility();
    // While nothing is cached this poll sends no request of its own, so the first ask recorded is
    // the background one. Polls after that carry newer_than.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->accessibilityTreeIfRunning().has_value(); },
                                            std::chrono::seconds(30)));
    // With a tree cached and asked for a moment ago, there is nothing to prepare.
    const auto asked = on.asked("ax_tree").size();
    on.engine->prepareAccessibility();
    EXPECT_EQ(on.asked("ax_tree").front(), (nlohmann::json{{"op", "ax_tree"}, {"wait_ms", 10000}}));
    EXPECT_EQ(on.asked("ax_tree").size(), asked);
    // A second background ask would have gone out with nothing cached and so without newer_than;
    // finding one here would mean the two calls above didn't share a single ask.
    for (std::size_t i = 1; i < on.asked("ax_tree").size(); ++i)
        EXPECT_TRUE(on.asked("ax_tree")[i].contains("newer_than")) << "only one first ask went out";
}

TEST(NativeAccessibility, APressGoesOutOnlyForAnElementTheBridgeCanName) {
    ScriptedAnswers on;
    // The script captures this by reference, so each case below changes the press answer by
    // assigning to it while the tree answer stays the same.
    ScriptedAnswer reply{true, {{"pressed", true}}, {}};
    on.answer([&](const nlohmann::json& request) {
        return request.value("op", "") == "ax_press" ? reply : treeAnswer(1, mailTree);
    });
    const auto tree = on.engine->accessibilityTree(false);
    for (const char* label : {"Zero", "None", "Letters"}) {
        SCOPED_TRACE(label);
        const auto node = tree.find(label, Size{390, 844});
        ASSERT_TRUE(node);
        EXPECT_EQ(on.engine->press(*node, tree), AccessibilityPress::notPressed);
    }
    EXPECT_TRUE(on.asked("ax_press").empty());
    // 0.0 is the value before any input. A press that is turned down before sending must leave it
    // so, or later tree requests would wait for an effect that can't come.
    EXPECT_EQ(on.engine->lastInputTime(), 0.0) << "nothing sent, no input";

    struct Case {
        const char* name;
        ScriptedAnswer answer;
        AccessibilityPress result;
    };
    // "pressed" decides first: true wins even with "unconfirmed" set. "unconfirmed" counts only
    // when "pressed" is false, and an empty answer or a refusal comes back as notPressed instead
    // of an exception.
    const Case cases[] = {
        {"pressed", {true, {{"pressed", true}, {"unconfirmed", true}}, {}}, AccessibilityPress::pressed},
        {"unconfirmed", {true, {{"pressed", false}, {"unconfirmed", true}}, {}}, AccessibilityPress::unconfirmed},
        {"not pressed", {true, {{"pressed", false}, {"unconfirmed", false}}, {}}, AccessibilityPress::notPressed},
        {"says nothing", {true, nlohmann::json::object(), {}}, AccessibilityPress::notPressed},
        {"refused", {false, {{"error", "ax_press needs the element's pid and object ID"}}, {}},
         AccessibilityPress::notPressed},
    };
    const auto send = tree.find("Send", Size{390, 844});
    ASSERT_TRUE(send);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.answer;
        EXPECT_EQ(on.engine->press(*send, tree), c.result);
    }
    const auto presses = on.asked("ax_press");
    // One request for each case: no answer makes the engine send the press again, and the three
    // elements turned down earlier added none.
    ASSERT_EQ(presses.size(), std::size(cases));
    // The pid is the root's, since Send has none of its own, and the object ID goes out as the
    // same text the tree gave, plus sign included.
    EXPECT_EQ(presses.front(), (nlohmann::json{{"op", "ax_press"}, {"pid", 812}, {"object", "+17"}}));
    EXPECT_GT(*on.engine->lastInputTime(), 0.0);

    // An Apple TV's elements are never pressed this way.
    DeviceRecord record("00008110-000A1B2C3D4E5F60", "Den Apple TV");
    // The device class is what sets this engine apart: the tree and the element are the ones that
    // were pressed above. The answer is notPressed without any ax_press reaching the bridge.
    record.deviceClass = "AppleTV";
    ScriptedAnswers tv(record);
    tv.answer([](const nlohmann::json&) { return treeAnswer(1, mailTree); });
    const auto tvTree = tv.engine->accessibilityTree(false);
    EXPECT_EQ(tv.engine->press(*tvTree.find("Send", Size{390, 844}), tvTree), AccessibilityPress::notPressed);
    EXPECT_TRUE(tv.asked("ax_press").empty());
}

}  // namespace
}  // namespace tolvane
