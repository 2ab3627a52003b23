// Display reports: the display the engine mirrors, its size, scale, zoom
// and rotation, how the device is held, and how the picture turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "RecordingBridge.h"
#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using nlohmann::json;

// The engine is never started: the tests hand it reports themselves, and what they read back comes
// from those alone.
std::shared_ptr<NativeEngine> displayEngine() {
    NativeEngine::Parts parts;
    parts.bridge = tolvane::testing::RecordingBridge().table();
    DeviceRecord record("00008140-000C1C2C3C4C5C6C", "Hall iPhone");
    record.productType = "iPhone18,3";
    return NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
}

// A lit, built-in panel at three pixels to the point. update() replaces whole top-level keys, so
// an extra "type" or "nativeSize" takes the place of the default and isn't merged into it. A key
// left out of both, such as "primary" or "currentOrientation", is missing from the report, which
// some cases rely on.
json panel(std::int64_t id, json extra = json::object()) {
    json display{{"displayId", id}, {"nativeSize", {1179, 2556}}, {"pointScale", 3}, {"type", "integrated"},
                 {"active", true}};
    display.update(extra);
    return display;
}

// What rules a display out weighs more than what speaks for it: the external one, the one named so
// and the one with a width of 0 are lit and come first, yet the unlit panel after them is chosen.
// Among those that are left, a backlight that is on counts as lit even when "active" is false,
// "primary" beats a report that doesn't say, and the order decides last.
TEST(NativeEngineDisplay, ChoosesTheDisplayToMirror) {
    struct Case {
        const char* name;
        json displays;
        // An id of 0 is a real choice and has to stay distinct from no display at all, which is
        // why this is optional.
        std::optional<std::int64_t> chosen;
    };
    const Case cases[] = {
        {"only an id of 0", json::array({panel(0)}), 0},
        {"the lit one", json::array({panel(1, {{"active", false}, {"backlightState", "off"}}),
                                     panel(2, {{"active", false}, {"backlightState", "activeOn"}})}),
         2},
        {"primary over unsaid", json::array({panel(3), panel(4, {{"primary", true}})}), 4},
        {"the earlier of equals", json::array({panel(5), panel(6)}), 5},
        {"never an external one", json::array({panel(7, {{"type", {{"external", json::object()}}}}), panel(8, {{"active", false}})}),
         8},
        {"never one named external", json::array({panel(9, {{"name", "External Display"}}), panel(10, {{"active", false}})}),
         10},
        {"a panel without pixels", json::array({panel(11, {{"nativeSize", {0, 2556}}}), panel(12, {{"active", false}})}),
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = displayEngine();
        engine->applyDisplayReport({{"displays", c.displays}});
        EXPECT_EQ(engine->displayInfo().id, c.chosen);
        // The size has to come from the chosen display too: taken from the panel without pixels,
        // it would have a width of 0.
        EXPECT_EQ(engine->displayInfo().pixels, (Size{1179, 2556}));
    }
}

TEST(NativeEngineDisplay, ReadsZoomRotationAndHowTheDeviceIsHeld) {
    auto engine = displayEngine();
    tolvane::testing::LoggedInfo info;
    // The bounds over the scale are the points drawn in: 1290 / 3 = 430 and 2796 / 3 = 932. The
    // panel's own 1179x2556 would make 393x852, and the difference is what counts as zoomed.
    const json zoomed{{"displays", json::array({panel(1, {{"bounds", {0, 0, 1290, 2796}}})})}};
    engine->applyDisplayReport(zoomed);
    const auto display = engine->displayInfo();
    ASSERT_TRUE(display.zoomedPoints);
    EXPECT_EQ(*display.zoomedPoints, (Size{430, 932}));
    const std::string line = "[" + engine->device().logTag() +
                             "] display 1179x2556 @3.0x rot0 (display 1 of 1) drawn in 430x932 pt (Display Zoom, or a "
                             "mini)";
    // Counts whole lines that match exactly, so a second, equal report that was logged again would
    // show as 2.
    auto count = [&] {
        const auto lines = info.lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count(), 1);
    engine->applyDisplayReport(zoomed);
    EXPECT_EQ(count(), 1);  // the same report again says nothing new

    // Bounds equal to the panel's own size mean no zoom, and the 430x932 of the report before has
    // to go and not linger.
    engine->applyDisplayReport({{"displays", json::array({panel(1, {{"bounds", {1179, 2556}}})})}});
    EXPECT_EQ(engine->displayInfo().zoomedPoints, std::nullopt);

    // Turned a quarter on a panel mounted as it should be; a panel named
    // oddly counts as mounted upright.
    engine->applyDisplayReport(
        {{"displays", json::array({panel(1, {{"currentOrientation", "rot90"}, {"nativeOrientation", "rot45"}})})},
         {"orientation", {{"currentDeviceOrientation", "faceUp"}}}});
    EXPECT_EQ(engine->displayInfo().rotation, "rot90");
    EXPECT_EQ(engine->displayInfo().nativeRotation, "rot0");
    EXPECT_EQ(engine->orientationTurns(), 1);
    // One quarter turn reaches the picture's surface as turns, while the pixel size handed to it
    // stays that of the upright panel, 1179x2556; swapping the sides as well would turn it twice.
    EXPECT_EQ(engine->video()->quarterTurns(), 1);
    EXPECT_EQ(engine->video()->displayPixels(), (Size{1179, 2556}));
    EXPECT_EQ(engine->deviceFlat(), true);
    // An orientation that says nothing keeps what was known, so the device still counts as flat.
    // The panel's missing "currentOrientation", in contrast, is read as "rot0", which takes back
    // the quarter turn from before.
    engine->applyDisplayReport({{"displays", json::array({panel(1)})}, {"orientation", json::object()}});
    EXPECT_EQ(engine->deviceFlat(), true);
    engine->applyDisplayReport(
        {{"displays", json::array({panel(1)})}, {"orientation", {{"currentDeviceOrientation", "portrait"}}}});
    EXPECT_EQ(engine->deviceFlat(), false);

    // Reports without displays change nothing.
    for (const json& report : {json::object(), json{{"displays", 3}}, json{{"displays", json::array({1})}}})
        engine->applyDisplayReport(report);
    EXPECT_EQ(engine->displayInfo().rotation, "rot0");
    // Without a picture yet, the report's own scale.
    EXPECT_EQ(engine->pointScale(), 3.0);
}

TEST(NativeEngineDisplay, TheFirstReportTellsWhichWayThePhoneIsHeld) {
    auto engine = displayEngine();
    EXPECT_EQ(engine->deviceTurns(), std::nullopt);
    engine->applyDisplayReport(
        {{"displays", json::array({panel(1)})}, {"orientation", {{"currentDeviceNonFlatOrientation", "landscapeLeft"}}}});
    // Two different turns: the device is held three quarters round, while the panel still draws
    // upright and so has none. Neither may be taken for the other.
    EXPECT_EQ(engine->deviceTurns(), 3);
    EXPECT_EQ(engine->orientationTurns(), 0);

    // A foldable's second panel: the engine knows it folds.
    auto fold = displayEngine();
    fold->setFoldReadingWait(0);
    EXPECT_FALSE(fold->knownToFold());
    // One report is enough, with a display that says it isn't the primary one. No pose has come
    // in, and the record is the same as the first engine's, so nothing but this report can have
    // told.
    fold->applyDisplayReport({{"displays", json::array({panel(2, {{"primary", false}})})}});
    EXPECT_TRUE(fold->knownToFold());
}

}  // namespace
}  // namespace tolvane
