// Display reports read into the shown display: which of the device's
// displays is mirrored, its size, scale, rotation and zoom, the device's
// orientation and fold, and what the surface is told of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "QuietSession.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::QuietSession;

// Feeds display reports to the engine of a quiet session and checks the state it reads from them.
// A default panel, lit and 1179x2556, is varied by each test and wrapped into a report, which goes
// to the engine directly or as the text of an event. The engine carries state from one report to
// the next, such as the device's turns, its flatness, its fold and the streamed display. The order
// of reports within a test therefore matters, and the table tests use a new session for each case.
json panel(std::int64_t id, json extra = json::object()) {
    json display{{"displayId", id},           {"nativeSize", {1179, 2556}}, {"pointScale", 3},
                 {"currentOrientation", "rot0"}, {"nativeOrientation", "rot0"}, {"type", "integrated"},
                 {"active", true},             {"backlightState", "activeOn"}};
    // Replaces whole top-level entries and keeps the others: an extra nativeSize of {0, 2556}
    // takes the place of the full pair.
    display.update(extra);
    return display;
}

json reportOf(std::vector<json> displays, json orientation = json()) {
    json report{{"displays", displays}};
    // Only a null orientation is left out. An empty object is still written, which gives a report
    // that has an orientation entry but says nothing in it.
    if (!orientation.is_null()) report["orientation"] = orientation;
    return report;
}

TEST(DisplayReports, TheShownDisplayIsChosenAndRead) {
    tolvane::testing::NoDeviceAround around;
    using Info = NativeEngine::DisplayInfo;
    struct Case {
        const char* name;
        json report;
        Info expected;
    };
    // What the default panel reads as with id 1: pixels, scale, rotation, the panel's own
    // rotation, id, and no zoomed size.
    const Info phone{{1179, 2556}, 3, "rot0", "rot0", 1, std::nullopt};
    auto withId = [](Info info, std::int64_t id) {
        info.id = id;
        return info;
    };
    // The first cases test the choice, the later ones the reading. An external display loses even
    // to an inactive built-in one, and a lit backlight is enough to beat a display that is off.
    // Zoom shows in the bounds: 1290x2796 at scale 3 is 430x932 points, where the panel's own
    // 1179x2556 would be 393x852. A sole display with an unreadable size is still taken, as 0x0.
    const Case cases[] = {
        {"the only display has id 0", reportOf({panel(0)}), withId(phone, 0)},
        {"the lit display wins",
         reportOf({panel(1, {{"active", false}, {"backlightState", "off"}}), panel(2, {{"active", false}})}),
         withId(phone, 2)},
        {"primary beats a missing primary", reportOf({panel(1), panel(2, {{"primary", true}})}), withId(phone, 2)},
        {"the earlier wins a tie", reportOf({panel(3), panel(2)}), withId(phone, 3)},
        {"an external display is passed over",
         reportOf({panel(1, {{"type", {{"external", json::object()}}}}), panel(2, {{"active", false}})}),
         withId(phone, 2)},
        {"a display named external is passed over",
         reportOf({panel(1, {{"name", "External HDMI"}}), panel(2, {{"active", false}})}), withId(phone, 2)},
        {"a panel of no size is passed over", reportOf({panel(1, {{"nativeSize", {0, 2556}}}), panel(2)}),
         withId(phone, 2)},
        {"Display Zoom", reportOf({panel(1, {{"bounds", {0, 0, 1290, 2796}}})}),
         Info{{1179, 2556}, 3, "rot0", "rot0", 1, Size{430, 932}}},
        {"bounds as nested pairs", reportOf({panel(1, {{"bounds", {{0, 0}, {1290, 2796}}}})}),
         Info{{1179, 2556}, 3, "rot0", "rot0", 1, Size{430, 932}}},
        {"bounds equal to the panel", reportOf({panel(1, {{"bounds", {0, 0, 1179, 2556}}})}), phone},
        {"an unknown panel rotation", reportOf({panel(1, {{"nativeOrientation", "rot45"}, {"currentOrientation", "rot90"}})}),
         Info{{1179, 2556}, 3, "rot90", "rot0", 1, std::nullopt}},
        {"values of the wrong kind",
         reportOf({json{{"displayId", 1}, {"nativeSize", {1179}}, {"pointScale", "3"}, {"currentOrientation", 90}}}),
         Info{{0, 0}, 3, "rot0", "rot0", 1, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so that nothing an earlier report set can sway the choice.
        QuietSession s;
        s.engine->applyDisplayReport(c.report);
        EXPECT_EQ(s.engine->displayInfo(), c.expected) << s.engine->displayInfo().id.value_or(-1);
    }
}

// The same bounds read as 430x932 points on a phone. The session's device record makes the
// difference here, not the report.
TEST(DisplayReports, AWatchIsNeverReadAsZoomed) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s(tolvane::testing::nativeWatch());
    s.engine->applyDisplayReport(reportOf({panel(1, {{"bounds", {0, 0, 1290, 2796}}})}));
    EXPECT_FALSE(s.engine->displayInfo().zoomedPoints);
}

TEST(DisplayReports, TheSurfaceLearnsTheSizeAndTurnsOnceWithAKeyFrameAndALogLine) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    tolvane::testing::LoggedInfo info;
    const json report = reportOf({panel(1, {{"currentOrientation", "rot90"}, {"bounds", {0, 0, 1290, 2796}}})});
    // Goes in as event text, so the parsing is covered as well as the reading.
    s.event(4, 0, report.dump());
    // The size stays as the panel has it, 1179x2556 and not swapped, and the rotation travels
    // beside it as one quarter turn for rot90.
    EXPECT_EQ(s.engine->video()->displayPixels(), Size(1179, 2556));
    EXPECT_EQ(s.engine->video()->quarterTurns(), 1);
    EXPECT_EQ(s.engine->orientationTurns(), 1);
    // The turn from 0 to 1 asks for one key frame; the repeated report below must not ask for
    // another.
    EXPECT_EQ(s.bridge.calls("keyframe").size(), 1u);
    const std::string line = "[" + s.engine->device().logTag() +
                             "] display 1179x2556 @3.0x rot90 (display 1 of 1) drawn in 430x932 pt (Display Zoom, "
                             "or a mini)";
    // Takes one copy of the lines, so that begin and end belong to the same vector.
    auto count = [&] {
        const auto lines = info.lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count(), 1) << ::testing::PrintToString(info.lines());

    // The same report again, and reports that aren't one, change nothing.
    s.event(4, 0, report.dump());
    // Three ways of being no report: valid JSON that is a list, text that doesn't parse, and an
    // object whose displays entry is no list. None may throw or disturb what was read before.
    s.event(4, 0, "[1, 2]");
    s.event(4, 0, "{displays");
    s.engine->applyDisplayReport(json{{"displays", "none"}});
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(s.bridge.calls("keyframe").size(), 1u);
    EXPECT_EQ(s.engine->displayInfo().rotation, "rot90");

    // A panel mounted turned shows its picture turned by the difference.
    s.engine->applyDisplayReport(
        reportOf({panel(1, {{"currentOrientation", "rot90"}, {"nativeOrientation", "rot90"}, {"nativeSize", {2556, 1179}}})}));
    // The two counts part here: the engine's turns go to 2 while the surface stays at 1. No second
    // key frame is asked for, although the panel's size and rotation are new.
    EXPECT_EQ(s.engine->orientationTurns(), 2);
    EXPECT_EQ(s.engine->video()->quarterTurns(), 1);
    EXPECT_EQ(s.bridge.calls("keyframe").size(), 1u);
    const auto lines = info.lines();
    // This line names the panel's rotation, which the first line left out at rot0, and has no
    // "drawn in" part because this report carries no bounds.
    EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                           "[" + s.engine->device().logTag() +
                               "] display 2556x1179 @3.0x rot90 (panel rot90 from the device) (display 1 of 1)"))
        << ::testing::PrintToString(lines);
}

TEST(DisplayReports, TheDeviceOrientationSeedsItsTurnsAndFlatness) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    // The first entry gives the turns, the second the flatness: landscapeRight is one turn and not
    // flat.
    const json standing{{"currentDeviceNonFlatOrientation", "landscapeRight"}, {"currentDeviceOrientation", "landscapeRight"}};
    s.engine->applyDisplayReport(reportOf({panel(1)}, standing));
    EXPECT_EQ(s.engine->deviceTurns(), 1);
    EXPECT_EQ(s.engine->deviceFlat(), false);

    // Only the plain orientation is given here, and faceUp is enough to mark the device as flat.
    s.engine->applyDisplayReport(reportOf({panel(1)}, json{{"currentDeviceOrientation", "faceUp"}}));
    EXPECT_EQ(s.engine->deviceFlat(), true);
    // A later report that doesn't say leaves it flat.
    s.engine->applyDisplayReport(reportOf({panel(1)}, json::object()));
    EXPECT_EQ(s.engine->deviceFlat(), true);
    // A seeded guess the report contradicts is forgotten.
    s.engine->applyDisplayReport(reportOf({panel(1, {{"currentOrientation", "rot180"}})}));
    // rot180 means two quarter turns where the seed said one. The seed is dropped and not replaced
    // by 2, so the device's turns are unknown again.
    EXPECT_FALSE(s.engine->deviceTurns());
    // Still empty rather than false: one display with id 1 says nothing about a fold.
    EXPECT_FALSE(s.engine->innerShown());
}

TEST(DisplayReports, EachStandingOrientationSeedsTheDevicesTurns) {
    tolvane::testing::NoDeviceAround around;
    const struct {
        const char* orientation;
        std::optional<std::int64_t> turns;
    } cases[] = {
        {"portrait", std::nullopt},  // the picture's own turns already say so
        {"landscapeRight", 1},
        {"portraitUpsideDown", 2},
        {"landscapeLeft", 3},
        {"sideways", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        QuietSession s;
        s.engine->applyDisplayReport(reportOf({panel(1)}, json{{"currentDeviceNonFlatOrientation", c.orientation}}));
        // An orientation the engine doesn't know, such as "sideways", leaves the turns empty
        // instead of counting as 0.
        EXPECT_EQ(s.engine->deviceTurns(), c.turns);
        // The device's orientation never moves the picture's own turns, which stay at 0 because
        // the panel reports rot0.
        EXPECT_EQ(s.engine->orientationTurns(), 0);
    }
}

TEST(DisplayReports, AShownSecondPanelMakesTheDeviceAFoldable) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    // The fold is checked right after a single report, with nothing in between that would let time
    // pass.
    s.engine->setFoldReadingWait(0);
    EXPECT_FALSE(s.engine->knownToFold());
    // One report with display 2, marked as not primary, is enough; the cover display needn't be
    // listed.
    s.engine->applyDisplayReport(reportOf({panel(2, {{"primary", false}})}));
    EXPECT_TRUE(s.engine->knownToFold());
    EXPECT_EQ(s.engine->innerShown(), true);
}

TEST(DisplayReports, AFoldableSwitchingToItsInnerScreenTurnsTheDeviceAQuarter) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    // Standing in landscape before the fold shows: one quarter turn.
    s.engine->applyDisplayReport(reportOf({panel(1)}, json{{"currentDeviceNonFlatOrientation", "landscapeRight"}}));
    ASSERT_EQ(s.engine->deviceTurns(), 1);

    const json cover = panel(1, {{"primary", true}});
    const json inner = panel(2, {{"primary", false}, {"nativeSize", {2208, 1840}}});
    // A copy, so that darkening it leaves the lit version as it was. Both panels are in each
    // report below, and only these two entries tell which one is in use.
    json innerDark = inner;
    innerDark["active"] = false;
    innerDark["backlightState"] = "off";
    json coverDark = cover;
    coverDark["active"] = false;
    coverDark["backlightState"] = "off";

    // The first fold reading sets innerShown from empty to false and leaves the seeded turn at 1,
    // since no switch between screens has happened yet.
    s.engine->applyDisplayReport(reportOf({cover, innerDark}));
    EXPECT_EQ(s.engine->innerShown(), false);
    EXPECT_EQ(s.engine->deviceTurns(), 1);
    EXPECT_EQ(s.engine->displayInfo().id, 1);

    s.engine->applyDisplayReport(reportOf({coverDark, inner}));
    EXPECT_EQ(s.engine->innerShown(), true);
    // The report carries no orientation, so the step from 1 to 2 comes from the switch to the
    // inner screen alone.
    EXPECT_EQ(s.engine->deviceTurns(), 2);
    EXPECT_EQ(s.engine->displayInfo().id, 2);
    EXPECT_EQ(s.engine->displayInfo().pixels, Size(2208, 1840));

    s.engine->applyDisplayReport(reportOf({cover, innerDark}));
    EXPECT_EQ(s.engine->innerShown(), false);
    // Folding back takes the quarter turn away again, 2 to 1, so repeated folding doesn't add up.
    EXPECT_EQ(s.engine->deviceTurns(), 1);
}

TEST(DisplayReports, TheStreamedDisplayIsShownOnceTheStreamNamesIt) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    // Display 1 wins at first because display 2 isn't active.
    s.engine->applyDisplayReport(reportOf({panel(1), panel(2, {{"active", false}, {"nativeSize", {2208, 1840}}})}));
    EXPECT_EQ(s.engine->displayInfo().id, 1);
    // No new report comes with this event. The engine goes back to the last one, where display 2
    // already had its 2208x1840.
    s.event(6, 0, R"({"quality":"high","mode":7,"displayId":2})");
    EXPECT_EQ(s.engine->displayInfo().id, 2);
    EXPECT_EQ(s.engine->displayInfo().pixels, Size(2208, 1840));
    // Later reports keep to the streamed display while they have it.
    s.engine->applyDisplayReport(reportOf({panel(1), panel(2, {{"active", false}})}));
    EXPECT_EQ(s.engine->displayInfo().id, 2);
    // Display 2 is missing from this report, so the usual choice applies again and the active
    // display 1 wins over the inactive 3.
    s.engine->applyDisplayReport(reportOf({panel(1), panel(3, {{"active", false}})}));
    EXPECT_EQ(s.engine->displayInfo().id, 1);
}

}  // namespace
}  // namespace tolvane
