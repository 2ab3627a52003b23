/*
 * Checks the decisions of a live session that need no device: where a touch goes, which error
 * texts count as a disconnect, how waits grow, when a takeover ends the session and when mirroring
 * moves to another display. Small builders make surfaces, displays and display reports, which are
 * passed straight to the rule under test. Times are passed in as values, so nothing here sleeps.
 * The backoff, takeover history and display follower remember earlier calls, so the order of calls
 * within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LiveSession.h"
#include "TouchRouting.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;

quellink::hid::HidSurface surface(std::uint64_t id, std::uint64_t page, std::uint64_t usage,
                                  std::optional<std::string> product) {
    // The initializer's order is id, product, usage, page, while the parameters put page before
    // usage. Both have the same type, so exchanging them would still compile.
    return quellink::hid::HidSurface{id, std::move(product), usage, page};
}

displays::Shown display(std::int64_t id, bool primary, std::optional<std::string> uniqueId) {
    displays::Shown shown;
    shown.displayId = id;
    shown.primary = primary;
    shown.uniqueId = std::move(uniqueId);
    return shown;
}

TEST(TouchRoute, GoesToThePrimarySurfaceTheMatchingTouchScreenOrIndigo) {
    // Each of the first four entries fails for a secondary display "inner" in one respect: name,
    // usage, page or missing product. 304 and 305 both fit, so the expected 304 also proves that
    // the first match wins.
    std::vector<quellink::hid::HidSurface> surfaces{
        surface(300, 13, 4, "Apple touchscreen(outer)"),
        surface(301, 13, 2, "Apple touchscreen(inner)"),     // not a touch screen
        surface(302, 12, 4, "Apple touchscreen(inner)"),     // not a digitizer
        surface(303, 13, 4, std::nullopt),                   // no product
        surface(304, 13, 4, "Apple touchscreen(inner)"),
        surface(305, 13, 4, "Apple touchscreen(inner)"),     // a later match
    };
    struct Case {
        const char* what;
        displays::Shown display;
        std::vector<quellink::hid::HidSurface> surfaces;
        TouchRoute route;
    };
    // The primary display's 257 is not among the ids listed, so its route can't have come from
    // matching. "oute" occurs inside "(outer)" but isn't followed by the closing bracket, so
    // display 2 falls back to Indigo, which carries the display's own id.
    const Case cases[] = {
        {"primary, even with a matching surface", display(1, true, "outer"), surfaces, TouchRoute::surface(257)},
        {"secondary: the first matching touch screen", display(2, false, "inner"), surfaces, TouchRoute::surface(304)},
        {"secondary without unique id", display(2, false, std::nullopt), surfaces, TouchRoute::indigo(2)},
        {"secondary, no surface names it", display(3, false, "side"), surfaces, TouchRoute::indigo(3)},
        {"secondary, no surfaces", display(2, false, "inner"), {}, TouchRoute::indigo(2)},
        {"the unique id must end the product", display(2, false, "oute"), surfaces, TouchRoute::indigo(2)},
    };
    for (const auto& c : cases) EXPECT_EQ(touchRoute(c.display, c.surfaces), c.route) << c.what;
    EXPECT_EQ(static_cast<int>(TouchRoute::Tag::Surface), 0);
    EXPECT_EQ(static_cast<int>(TouchRoute::Tag::Indigo), 1);
}

TEST(LiveRules, DisconnectsAreTheBrokenAndSocketErrors) {
    EXPECT_TRUE(isDisconnect("Socket(Os { code: 32, kind: BrokenPipe })"));
    EXPECT_TRUE(isDisconnect("NotConnected"));
    EXPECT_TRUE(isDisconnect("pipe Broken"));
    EXPECT_FALSE(isDisconnect("the device's HID service isn't connected"));
    EXPECT_FALSE(isDisconnect("socket closed"));  // case matters
}

TEST(LiveRules, StatisticsAreCompactJsonWithTheKeysInOrder) {
    // The arguments come in the same order as the keys. The whole text is compared because parsing
    // alone would hide a change in spacing or key order.
    EXPECT_EQ(statisticsJson(120, 16, 3, 0, 240), R"({"frames":120,"idle_ms":16,"late_ms":3,"lost":0,"packets":240})");
    auto parsed = nlohmann::json::parse(statisticsJson(1, 2, 3, 4, 5));
    EXPECT_EQ(parsed["lost"], 4);
}

TEST(LiveRules, HidBackoffDoublesUpToThirtySeconds) {
    HidBackoff backoff;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 7; ++i) {
        // Read before doubling, so the first entry is the starting wait of 2. After 16 the double
        // would be 32, which is cut to 30 and stays there.
        waits.push_back(backoff.current().count());
        backoff.doubled();
    }
    EXPECT_EQ(waits, (std::vector<std::int64_t>{2, 4, 8, 16, 30, 30, 30}));
    backoff.reset();
    EXPECT_EQ(backoff.current(), 2s);
}

TEST(LiveRules, ASecondTakeoverWithinAMinuteEndsTheSession) {
    auto start = std::chrono::steady_clock::time_point{} + 1000s;
    TakeoverHistory again;
    EXPECT_FALSE(again.taken(start));
    EXPECT_TRUE(again.taken(start + 30s));

    TakeoverHistory later;
    EXPECT_FALSE(later.taken(start));
    EXPECT_FALSE(later.taken(start + 90s));
    // The takeover at 90 seconds is 59 seconds old here and still counts, though the one at the
    // start has long expired.
    EXPECT_TRUE(later.taken(start + 149s));

    TakeoverHistory exactlyAMinute;
    EXPECT_FALSE(exactlyAMinute.taken(start));
    EXPECT_FALSE(exactlyAMinute.taken(start + 60s));  // 60 seconds old is dropped
}

nlohmann::json report(std::initializer_list<std::tuple<int, const char*, bool>> displays) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, name, primary] : displays) {
        // Ids become "u1", "u2" and so on, matching the unique id the tests give the streamed
        // display. A null name leaves the key out instead of writing a JSON null.
        nlohmann::json entry{{"displayId", id}, {"primary", primary}, {"uniqueId", std::string("u") + std::to_string(id)}};
        if (name) entry["name"] = name;
        list.push_back(entry);
    }
    return {{"displays", list}};
}

TEST(DisplayReports, TheInterfaceMovesAfterTwoReportsNamingTheSameOtherDisplay) {
    displays::Shown streamed = display(1, true, "u1");
    DisplayFollower follower(false);

    // Display 2 is primary here while 1 is streamed, which makes 2 a candidate only; one report
    // isn't enough to move.
    auto first = follower.report(report({{1, nullptr, false}, {2, "Cover", true}}), streamed);
    ASSERT_TRUE(first.log);
    EXPECT_EQ(first.log->rfind("displays: ", 0), 0u);
    EXPECT_NE(first.log->find("; the device folds: following its panels"), std::string::npos);
    ASSERT_TRUE(first.event);
    EXPECT_EQ(*first.event, report({{1, nullptr, false}, {2, "Cover", true}}).dump());
    EXPECT_FALSE(first.moveTo);

    auto second = follower.report(report({{1, nullptr, false}, {2, "Cover", true}}), streamed);
    EXPECT_FALSE(second.log);
    EXPECT_FALSE(second.event);  // the same text is not sent twice
    ASSERT_TRUE(second.moveTo);
    EXPECT_EQ(second.moveTo->displayId, 2);

    // A report back on the streamed display clears the candidate.
    follower.report(report({{1, nullptr, false}, {3, nullptr, true}}), streamed);
    follower.report(report({{1, nullptr, true}, {3, nullptr, false}}), streamed);
    // Display 3 is named for the second time, but the report in between named display 1. Had the
    // candidate survived that, this call would ask for a move.
    EXPECT_FALSE(follower.report(report({{1, nullptr, false}, {3, nullptr, true}}), streamed).moveTo);
}

TEST(DisplayReports, ADeviceWithOnePanelForwardsNothing) {
    DisplayFollower follower(false);
    auto seen = follower.report(report({{1, nullptr, true}}), display(1, true, "u1"));
    EXPECT_FALSE(seen.log);
    EXPECT_FALSE(seen.event);
    EXPECT_FALSE(seen.moveTo);
    EXPECT_FALSE(follower.followsPanels());
}

TEST(DisplayReports, TheMoveIsLoggedWithBothDisplays) {
    displays::Shown from = display(1, true, "u1");
    from.name = "Main";
    EXPECT_EQ(movedText(from, 2, "2 displays"),
              "the interface moved from display 1 (Main) to 2 (2 displays); mirroring that one");
    EXPECT_EQ(movedText(display(3, false, std::nullopt), 1, "s"), "the interface moved from display 3 to 1 (s); mirroring that one");
}

TEST(DisplayReports, FollowPanelsWhenTheStreamedDisplayIsNotTheOnlyOne) {
    displays::Shown one = display(1, true, "u");
    EXPECT_FALSE(followsPanels(one));
    one.candidates = 2;
    EXPECT_TRUE(followsPanels(one));
    // Display 2 counts even with its number of candidates left at the default, whereas display 1
    // needed a second candidate.
    EXPECT_TRUE(followsPanels(display(2, true, "u")));
}

}  // namespace
}  // namespace tolvane::bridge::session
