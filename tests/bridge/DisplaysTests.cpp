// Which display a session streams, its orientation and the log summary,
// read from the device-info service's display information; and the rule
// that a new shown display counts after two readings agree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Displays.h"

namespace tolvane::bridge::displays {
namespace {

using nlohmann::json;

json info(json displays) { return json{{"displays", std::move(displays)}}; }

// Entries that can't be used are dropped first, then unsuitable panels, and the best of the rest
// wins. The primary flag decides between equal scores, and the place in the list decides when that
// is equal too.
TEST(ShownDisplay, RanksTheCandidatesByScorePrimaryAndPlace) {
    // No id means that no display is expected. The candidates are those left to choose from after
    // the filtering, not the length of the list.
    struct Case {
        const char* what;
        json displays;
        std::optional<std::int64_t> id;
        std::size_t candidates;
    };
    // In the case of left-out panels seven entries go in and only display 1 stays, so it wins with
    // one candidate though it isn't marked active; a width of 0 is enough to drop display 4. In
    // the case of bad ids the string "3" isn't converted, and 18446744073709551615 is too large
    // for a signed 64-bit id, where it would wrap to -1.
    const Case cases[] = {
        {"a folding phone's active inner panel beats its dark outer one",
         json::array({{{"displayId", 2}, {"active", false}, {"backlightState", "off"}},
                      {{"displayId", 3}, {"active", true}, {"backlightState", "activeOn"}}}),
         3, 2},
        {"equal displays: the primary one",
         json::array({{{"displayId", 1}, {"active", true}}, {{"displayId", 2}, {"active", true}, {"primary", true}}}), 2,
         2},
        {"equal displays, neither primary: the first",
         json::array({{{"displayId", 4}, {"active", true}}, {{"displayId", 5}, {"active", true}}}), 4, 2},
        {"an active display whose backlight is off loses to an inactive dimmed one",
         json::array({{{"displayId", 1}, {"active", true}, {"backlightState", "off"}},
                      {{"displayId", 2}, {"backlightState", "activeDimmed"}}}),
         2, 2},
        {"external, wireless, virtual and touch-strip panels are left out",
         json::array({{{"displayId", 9}, {"active", true}, {"external", true}},
                      {{"displayId", 8}, {"active", true}, {"name", "External Display"}},
                      {{"displayId", 7}, {"active", true}, {"type", "WirelessDisplay"}},
                      {{"displayId", 6}, {"active", true}, {"type", {{"Virtual", json::object()}}}},
                      {{"displayId", 5}, {"active", true}, {"type", "DFR"}},
                      {{"displayId", 4}, {"active", true}, {"nativeSize", {0, 2556}}},
                      {{"displayId", 1}}}),
         1, 1},
        {"when every display is left out, all are candidates",
         json::array({{{"displayId", 1}, {"external", true}}, {{"displayId", 2}, {"external", true}, {"active", true}}}),
         2, 2},
        {"entries without a positive id or that are no dictionaries are not listed",
         json::array({1, {{"displayId", 0}, {"active", true}}, {{"displayId", -2}}, {{"displayId", "3"}},
                      {{"displayId", 18446744073709551615ULL}}, {{"displayId", 6}}}),
         6, 1},
        {"three numbers in a size leave the display in", json::array({{{"displayId", 3}, {"nativeSize", {1, 2, 3}}}}), 3,
         1},
        {"no displays", json::array(), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::optional<Shown> display = shown(info(c.displays));
        // An assertion rather than an expectation: the lines below read both optionals and need
        // them to agree.
        ASSERT_EQ(display.has_value(), c.id.has_value()) << c.what;
        if (!display) continue;
        EXPECT_EQ(display->displayId, *c.id) << c.what;
        EXPECT_EQ(display->candidates, c.candidates) << c.what;
    }
    // A missing list and a list that is no array both give no display, just as an empty array
    // does.
    EXPECT_FALSE(shown(json::object()));
    EXPECT_FALSE(shown(json{{"displays", "none"}}));
}

TEST(ShownDisplay, CarriesTheWinnersTextsAndPrimaryFlag) {
    std::optional<Shown> display =
        shown(info(json::array({{{"displayId", 2}, {"uniqueId", "u2"}, {"name", "Cover"}, {"primary", true}}})));
    ASSERT_TRUE(display);
    // The fields in order: unique id, name, display id, number of candidates, primary.
    EXPECT_EQ(*display, (Shown{"u2", "Cover", 2, 1, true}));
    EXPECT_EQ(display->describe(), "2 (Cover)");
    // A name that isn't a string is treated as absent, so the description is the bare id without
    // brackets.
    std::optional<Shown> plain = shown(info(json::array({{{"displayId", 1}, {"name", 5}}})));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->name);
    EXPECT_EQ(plain->describe(), "1");
}

// The two angles are added and brought into 0 to 359: 90 + 270 = 360 gives rot0. An unreadable
// native angle counts as 0, while an unreadable current one leaves no orientation at all.
TEST(DisplayOrientation, AddsTheNativeOrientationToTheCurrentOne) {
    struct Case {
        json current;
        json native;
        std::optional<std::string> orientation;
    };
    // The large numbers mark the 32-bit limit. 4294967295 is still accepted, and with 1 added it
    // leaves 256 after division by 360; a sum that wrapped at 32 bits would give rot0 instead.
    // 4294967296 no longer fits and is refused. A minus sign is refused as well, though a plus
    // sign is read.
    const Case cases[] = {
        {"rot90", "rot270", "rot0"},   {"rot90", nullptr, "rot90"},  {"rot+90", "rot0", "rot90"},
        {"rot-90", "rot0", std::nullopt}, {"portrait", "rot0", std::nullopt}, {"rot90", "sideways", "rot90"},
        {"rot4294967295", "rot1", "rot256"}, {"rot4294967296", "rot0", std::nullopt}, {"rot", "rot0", std::nullopt},
        {nullptr, "rot90", std::nullopt},
    };
    for (const auto& c : cases) {
        json display{{"displayId", 1}};
        // A null in the table leaves the key out, so these cases cover a missing key and not a
        // null value.
        if (!c.current.is_null()) display["currentOrientation"] = c.current;
        if (!c.native.is_null()) display["nativeOrientation"] = c.native;
        EXPECT_EQ(orientation(info(json::array({display}))), c.orientation) << c.current << " " << c.native;
    }
    EXPECT_FALSE(orientation(json::object()));
}

TEST(DisplaySummary, DescribesEveryDisplayOnOnePart) {
    json one{{"displayId", 1},          {"name", "Built-in"},         {"nativeSize", {1179, 2556.4}},
             {"pointScale", 3.0},        {"currentOrientation", "rot0"}, {"nativeOrientation", "rot0"},
             {"active", true},           {"backlightState", "activeOn"}, {"primary", true}};
    // Lacks a name, a current orientation, the active flag and a backlight state, and its size has
    // three numbers, so the summary must fill in or leave out each of these.
    json two{{"displayId", 2}, {"pointScale", 2.5}, {"nativeOrientation", "rot90"}, {"nativeSize", {1, 2, 3}}};
    // Four entries give three parts: the 7 is no dictionary and is skipped, while the empty object
    // is still described with question marks. The height 2556.4 is printed as 2556 and the scale
    // 3.0 as 3. A native rot0 adds no panel text, but rot90 does.
    EXPECT_EQ(summary(info(json::array({one, 7, two, json::object()}))),
              "1 Built-in 1179x2556 @3x rot0 active=true backlight=activeOn primary; "
              "2 ? @2.5x panel rot90 active=false backlight=?; "
              "? ? active=false backlight=?");
    EXPECT_EQ(summary(json::object()), "no displays");
    // A list without a single dictionary gives an empty text, unlike a missing list. The count
    // from listed still includes such entries, so it can be larger than the number of parts in the
    // summary.
    EXPECT_EQ(summary(info(json::array({1, 2}))), "");
    EXPECT_EQ(listed(info(json::array({1, 2}))), 2u);
    EXPECT_EQ(listed(json::object()), 0u);
}

TEST(DisplaySettle, CountsANewDisplayOnceTwoReadingsInARowAgree) {
    auto display = [](std::int64_t id) { return std::optional<Shown>(Shown{std::nullopt, std::nullopt, id, 1, false}); };
    // Each answer belongs to the reading at the same position.
    struct Case {
        std::vector<std::optional<Shown>> readings;
        std::vector<bool> answers;
    };
    // Display 1 is the one in use. Seeing it again, or seeing no display, forgets the pending one,
    // so 2, 1, 2 never settles. A different new display starts its own count: in 2, 3, 3 the
    // second 3 is the first to agree with the reading before it.
    const Case cases[] = {
        {{display(2), display(2)}, {false, true}},
        {{display(2), display(1), display(2)}, {false, false, false}},
        {{display(2), display(3), display(3)}, {false, false, true}},
        {{display(2), std::nullopt, display(2)}, {false, false, false}},
    };
    for (const auto& c : cases) {
        // Settle remembers the last reading between updates, so each case needs a fresh one.
        Settle settle;
        std::vector<bool> answers;
        for (const auto& reading : c.readings) answers.push_back(settle.update(1, reading));
        EXPECT_EQ(answers, c.answers);
    }
}

}  // namespace
}  // namespace tolvane::bridge::displays
