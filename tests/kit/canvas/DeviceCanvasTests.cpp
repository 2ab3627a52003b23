/*
 * Covers the canvas's stored record and its view, meaning zoom, offset and the fitting of tiles.
 * The record tests write JSON text straight into an in-memory store, build a canvas on it and look
 * at what was restored. The view tests mostly use a canvas without a store and collect the
 * animated flags passed to onViewChange, which shows both whether the view was told and how. Setup
 * calls often pass false for both flags of set, so that they leave no entry of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandardDefaults.h"
#include "canvas/DeviceCanvas.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using nlohmann::json;

namespace {

// Stores the bytes as they are, so a test can also store text that isn't a valid record.
void storeRecord(UserDefaults& defaults, const std::string& key, const std::string& text) {
    defaults.setData(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Returns nothing when the key was never written; stored text that isn't JSON makes the parser
// throw.
std::optional<json> storedRecord(const UserDefaults& defaults, const std::string& key) {
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    return json::parse(data->begin(), data->end());
}

struct Calls {
    std::vector<bool> animated;
};

// The key has to match the one given to storeRecord. The callback is attached after construction,
// so calls made while restoring aren't collected, and it keeps the raw pointer, so the Calls must
// live as long as the canvas can still report changes.
std::unique_ptr<DeviceCanvas> canvasWith(const std::shared_ptr<UserDefaults>& defaults, Calls* calls = nullptr) {
    auto canvas = std::make_unique<DeviceCanvas>(defaults, "deviceCanvas.T", "T", "Canvas");
    if (calls) canvas->onViewChange = [calls](bool animated) { calls->animated.push_back(animated); };
    return canvas;
}

TEST(DeviceCanvasRecord, RestoresWhatItSavedAndClampsTheZoom) {
    auto defaults = UserDefaults::inMemory();
    {
        auto canvas = canvasWith(defaults);
        canvas->add("A", {470, 980}, 1, "Phone");
        canvas->add("B", {470, 980}, 1, std::nullopt);
        canvas->set(0.8, {12, -7}, false, false);
        // Saved before the canvas goes out of scope, so that the next one finds the zoom and
        // offset set last.
        canvas->save();
    }
    auto again = canvasWith(defaults);
    ASSERT_EQ(again->items().get().size(), 2u);
    EXPECT_EQ(again->items().get()[0].name, "Phone");
    EXPECT_EQ(again->items().get()[1].name, std::nullopt);
    EXPECT_DOUBLE_EQ(again->zoom(), 0.8);
    EXPECT_EQ(again->offset(), (Point{12, -7}));
    // A tile without a name leaves the key out instead of storing null.
    EXPECT_FALSE(storedRecord(*defaults, "deviceCanvas.T")->at("items")[1].contains("name"));

    struct Case {
        std::string record;
        std::size_t tiles;
        double zoom;
        bool canZoomIn;
        bool canZoomOut;
    };
    const std::string tile = R"({"udid":"A","center":[0,0],"size":[470,980],"scale":1})";
    // Zoom 0 gives the default of 0.5, while other values are clamped to 0.1 to 2, where one of
    // the two zoom buttons turns off. An unknown key is ignored. One faulty tile or a missing
    // offset drops the record as a whole: no tiles, and zoom 0.5 in place of the stored 1. The
    // 20000 nested brackets check that deep nesting is turned down without exhausting the stack.
    const std::vector<Case> cases = {
        {R"({"items":[)" + tile + R"(],"zoom":0,"offset":[0,0]})", 1, 0.5, true, true},
        {R"({"items":[)" + tile + R"(],"zoom":5,"offset":[0,0]})", 1, 2, false, true},
        {R"({"items":[)" + tile + R"(],"zoom":0.05,"offset":[0,0],"extra":1})", 1, 0.1, true, false},
        {R"({"items":[{"udid":"A","center":[0,0],"size":[470,980]}],"zoom":1,"offset":[0,0]})", 0, 0.5, true, true},
        {R"({"items":[)" + tile + R"(],"zoom":1})", 0, 0.5, true, true},
        {R"({"items":[{"udid":3,"center":[0,0],"size":[470,980],"scale":1}],"zoom":1,"offset":[0,0]})", 0, 0.5, true,
         true},
        {"not json", 0, 0.5, true, true},
        {R"({"items":[)" + std::string(20000, '[') + std::string(20000, ']') + R"(],"zoom":1,"offset":[0,0]})", 0, 0.5,
         true, true},
    };
    for (const auto& c : cases) {
        auto store = UserDefaults::inMemory();
        storeRecord(*store, "deviceCanvas.T", c.record);
        auto canvas = canvasWith(store);
        EXPECT_EQ(canvas->items().get().size(), c.tiles) << c.record;
        EXPECT_DOUBLE_EQ(canvas->zoom(), c.zoom) << c.record;
        EXPECT_EQ(canvas->canZoomIn().get(), c.canZoomIn) << c.record;
        EXPECT_EQ(canvas->canZoomOut().get(), c.canZoomOut) << c.record;
        // Restoring writes nothing back.
        auto data = store->data("deviceCanvas.T");
        EXPECT_EQ(std::string(data->begin(), data->end()), c.record);
    }
}

TEST(DeviceCanvasRecord, QueriesTheTiles) {
    auto canvas = canvasWith(nullptr);
    EXPECT_EQ(canvas->bounds(), std::nullopt);
    // Moving an unknown tile has no effect and must not fail.
    canvas->move("none", {1, 1});
    auto store = UserDefaults::inMemory();
    storeRecord(*store, "deviceCanvas.T",
                R"({"items":[{"udid":"A","center":[0,0],"size":[100,200],"scale":1,"name":"first"},)"
                R"({"udid":"B","center":[300,0],"size":[100,100],"scale":2},)"
                R"({"udid":"A","center":[900,0],"size":[10,10],"scale":1,"name":"second"}],"zoom":1,"offset":[0,0]})");
    auto restored = canvasWith(store);
    // Both tiles with udid A are restored, and a lookup finds the first.
    EXPECT_EQ(restored->item("A")->name, "first");
    EXPECT_TRUE(restored->contains("B"));
    EXPECT_FALSE(restored->contains("C"));
    // Spans all three tiles, the repeated one included: from −50 to 905 in x, where the second A
    // ends, and from −100 to 100 in y, since B's 100 points at scale 2 are 200 high.
    EXPECT_EQ(restored->bounds(), Rect(-50, -100, 955, 200));
}

TEST(DeviceCanvasRecord, ACanvasWithoutDefaultsLivesInMemory) {
    auto defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    auto withoutDefaults = canvasWith(nullptr);
    withoutDefaults->add("A", {470, 980}, 1, std::nullopt);
    withoutDefaults->save();
    EXPECT_EQ(withoutDefaults->items().get().size(), 1u);
    // Nothing may reach the store handed to StandardDefaults: a canvas built with null keeps its
    // tiles to itself, even on save.
    EXPECT_TRUE(defaults->keys().empty());
}

TEST(DeviceCanvasRecord, GivesEachKindOfDeviceItsStandInSize) {
    struct Case {
        std::string what;
        DeviceRecord device;
        Size size;
        double scale;
    };
    AndroidEmulator tv;
    tv.avdName = "tv";
    tv.isAndroidTV = true;
    AndroidEmulator wear;
    wear.avdName = "wear";
    wear.isWearOS = true;
    DeviceRecord appleTV("TV", "Living Room");
    appleTV.deviceClass = "AppleTV";
    DeviceRecord vision("V", "Vision");
    // Recognised by the product type, as no device class is set.
    vision.productType = "RealityDevice14,1";
    DeviceRecord iPad("P", "iPad");
    iPad.deviceClass = "iPad";
    iPad.productType = "iPad16,3";
    DeviceRecord phone("I", "iPhone");
    phone.deviceClass = "iPhone";
    // The scales bring unlike screens closer together: a TV at 0.5 takes 990 × 570 on the canvas
    // and a watch at 1.5 takes 345 × 435, beside a phone's 470 × 980.
    const std::vector<Case> cases = {
        {"Android TV emulator", DeviceRecord(tv), {1980, 1140}, 0.5},
        {"Apple TV", appleTV, {1980, 1140}, 0.5},
        {"Vision", vision, {1980, 1140}, 0.5},
        {"Wear OS emulator", DeviceRecord(wear), {230, 290}, 1.5},
        {"iPad", iPad, {880, 1230}, 1},
        {"phone", phone, {470, 980}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceCanvas::standInSize(c.device), c.size) << c.what;
        EXPECT_DOUBLE_EQ(DeviceCanvas::defaultScale(c.device), c.scale) << c.what;
    }
}

TEST(DeviceCanvasView, ClampsZoomAndTellsTheView) {
    Calls calls;
    auto canvas = canvasWith(nullptr, &calls);
    struct Case {
        double zoom;
        double expected;
        bool canZoomIn;
    };
    // Zero, negative and NaN zooms fall back to 0.5 and aren't raised to the minimum of 0.1. NaN
    // needs its own check, because its comparisons are all false and a plain clamp would let it
    // through.
    for (const auto& c : std::vector<Case>{{0, 0.5, true}, {3, 2, false}, {-1, 0.5, true}, {NAN, 0.5, true}}) {
        canvas->set(c.zoom, {0, 0}, true, true);
        EXPECT_DOUBLE_EQ(canvas->zoom(), c.expected) << c.zoom;
        EXPECT_EQ(canvas->canZoomIn().get(), c.canZoomIn) << c.zoom;
    }
    EXPECT_EQ(calls.animated, (std::vector<bool>{true, true, true, true}));
    // A fit made while the viewport is a guess follows the window…
    canvas->add("A", {470, 980}, 1, std::nullopt);
    EXPECT_TRUE(canvas->followsWindow());
    calls.animated.clear();
    // …until an explicit change, which also clears it when not notifying.
    canvas->set(1, {5, 5}, false, false);
    EXPECT_TRUE(calls.animated.empty());
    EXPECT_FALSE(canvas->followsWindow());
    // A non-finite offset changes nothing.
    canvas->set(0.7, {INFINITY, 0}, true, true);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    EXPECT_TRUE(calls.animated.empty());
}

TEST(DeviceCanvasView, ZoomStepsKeepTheCentreInPlace) {
    struct Case {
        std::string what;
        double from;
        void (DeviceCanvas::*step)();
        double expected;
    };
    // A step goes to the next fixed level, so both 0.5 and 0.6 lead to 0.67, and it stops at the
    // limits 2 and 0.1. Even a step that can't change the zoom tells the view once, with
    // animation.
    const std::vector<Case> cases = {
        {"in from 0.5", 0.5, &DeviceCanvas::zoomIn, 0.67},   {"in from 0.6", 0.6, &DeviceCanvas::zoomIn, 0.67},
        {"in from 2", 2, &DeviceCanvas::zoomIn, 2},          {"out from 0.5", 0.5, &DeviceCanvas::zoomOut, 0.33},
        {"out from 0.12", 0.12, &DeviceCanvas::zoomOut, 0.1}, {"out from 0.1", 0.1, &DeviceCanvas::zoomOut, 0.1},
        {"actual size", 0.3, &DeviceCanvas::actualSize, 1},
    };
    for (const auto& c : cases) {
        Calls calls;
        auto canvas = canvasWith(nullptr, &calls);
        // The origin is off zero on purpose: the centre is (10 + 400, 20 + 300) = (410, 320), and
        // a centre taken from the size alone would miss it.
        canvas->setViewport(Rect(10, 20, 800, 600));
        canvas->set(c.from, {33, -12}, false, false);
        // Taken before the step, as it depends on the zoom and offset of that moment.
        const auto underCentre = canvas->canvasPoint({410, 320});
        (canvas.get()->*c.step)();
        EXPECT_DOUBLE_EQ(canvas->zoom(), c.expected) << c.what;
        const auto after = canvas->viewPoint(underCentre);
        EXPECT_NEAR(after.x, 410, 1e-9) << c.what;
        EXPECT_NEAR(after.y, 320, 1e-9) << c.what;
        EXPECT_EQ(calls.animated, std::vector<bool>{true}) << c.what;
    }
}

TEST(DeviceCanvasView, ZoomsAboutAPivotAndPans) {
    Calls calls;
    auto canvas = canvasWith(nullptr, &calls);
    const Point pivot{123, 456};
    const auto under = canvas->canvasPoint(pivot);
    // The first argument is a factor: 0.5 × 2 = 1. A factor of 0 would make the zoom 0, which
    // falls back to 0.5 as in set.
    canvas->zoom(2, pivot);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    EXPECT_EQ(canvas->viewPoint(under), pivot);
    canvas->zoom(0, pivot);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 0.5);
    const auto offset = canvas->offset();
    // Pan distances are in view points and go into the offset unscaled, although the zoom is 0.5
    // here.
    canvas->pan({10, -5});
    EXPECT_EQ(canvas->offset(), (Point{offset.x + 10, offset.y - 5}));
    EXPECT_EQ(calls.animated, (std::vector<bool>{false, false, false}));
    for (double zoom : {0.1, 0.37, 1.0, 2.0}) {
        canvas->set(zoom, {17, -3}, false, false);
        const Point p{-250.5, 812.25};
        const auto back = canvas->canvasPoint(canvas->viewPoint(p));
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
}

TEST(DeviceCanvasView, FitsAllTilesIntoThePaddedView) {
    Calls calls;
    auto canvas = canvasWith(nullptr, &calls);
    // With no tiles there is nothing to fit: the view isn't told and doesn't start to follow the
    // window.
    canvas->fit(true, false);
    EXPECT_TRUE(calls.animated.empty());
    EXPECT_FALSE(canvas->followsWindow());

    canvas->add("A", {470, 980}, 1, std::nullopt);
    // No viewport was set, so the assumed 1000 × 700 applies. Less 40 on each side that leaves 920
    // × 620, and the height decides: 620 / 980 is about 0.63, against 920 / 470 for the width.
    EXPECT_NEAR(canvas->zoom(), 620.0 / 980, 1e-12);
    const auto centre = canvas->viewPoint(canvas->item("A")->center);
    EXPECT_NEAR(centre.x, 500, 1e-9);
    EXPECT_NEAR(centre.y, 350, 1e-9);
    EXPECT_TRUE(canvas->followsWindow());
    EXPECT_EQ(calls.animated, std::vector<bool>{false});

    // A small tile is never enlarged beyond one point per canvas unit.
    auto small = canvasWith(nullptr);
    // A viewport that has been set is no longer a guess, so the fit made by add doesn't follow the
    // window.
    small->setViewport(Rect(0, 0, 1000, 700));
    small->add("W", {50, 50}, 1, std::nullopt);
    EXPECT_DOUBLE_EQ(small->zoom(), 1);
    EXPECT_FALSE(small->followsWindow());
    // A view of 80 points or less has no room to fit into.
    small->setViewport(Rect(0, 0, 80, 700));
    small->set(0.3, {1, 2}, false, false);
    small->fit(false, true);
    EXPECT_DOUBLE_EQ(small->zoom(), 0.3);
    EXPECT_FALSE(small->followsWindow());
}

TEST(DeviceCanvasView, RevealsATileByTheLeastShift) {
    struct Case {
        std::string what;
        Rect tile;  // canvas units, at zoom 1 and offset 0 in a 1000 × 700 view
        Point offset;
    };
    // Tiles are kept 40 from the view's edges. A left edge at 500 moves to 40, a shift of −460; a
    // bottom edge at 800 moves to 700 − 40 = 660, a shift of −140; a left edge at −300 moves to
    // 40, a shift of 340.
    const std::vector<Case> cases = {
        {"already inside", Rect(100, 100, 200, 200), {0, 0}},
        {"wider than the view: left edges meet", Rect(500, 100, 2000, 200), {-460, 0}},
        {"just below: bottom edges meet", Rect(100, 600, 200, 200), {0, -140}},
        {"off to the left", Rect(-300, 100, 200, 200), {340, 0}},
    };
    for (const auto& c : cases) {
        Calls calls;
        auto canvas = canvasWith(nullptr, &calls);
        canvas->setViewport(Rect(0, 0, 1000, 700));
        canvas->set(1, {0, 0}, false, false);
        canvas->add("A", c.tile.size, 1, std::nullopt, Point{c.tile.midX(), c.tile.midY()});
        // Repeated because add may have fitted the view to the new tile; the cases count on zoom 1
        // and offset 0. The calls are cleared after it, so only those made by reveal remain.
        canvas->set(1, {0, 0}, false, false);
        calls.animated.clear();
        canvas->reveal("A");
        EXPECT_EQ(canvas->offset(), c.offset) << c.what;
        // A tile that is already inside needs no shift, and then the view isn't told at all.
        EXPECT_EQ(calls.animated.size(), (c.offset == Point{0, 0} ? 0u : 1u)) << c.what;
    }
}

}  // namespace
