/*
 * Drives a DeviceCanvas through its edits and checks two things after them: where the tiles end up
 * and how often the record is written. Watched joins an in-memory store to a canvas and counts
 * changes to the canvas's key, so a test can tell an edit that changed something from one that had
 * no effect. The tests add, measure, move, resize, restack, rename and arrange tiles. State builds
 * up within a test, so the order of the calls matters there, while a new Watched starts from an
 * empty store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/DeviceCanvas.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;

namespace {

// Counts the record's writes.
struct Watched {
    // Declared before the canvas, so the store exists when the constructor hands it over.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    int writes = 0;
    std::unique_ptr<DeviceCanvas> canvas;
    Watched() {
        canvas = std::make_unique<DeviceCanvas>(defaults, "deviceCanvas.E", "E", "Canvas");
        // Set after the canvas is built, so nothing done during construction is counted. The
        // callback holds this, so a Watched has to stay at the address where it was built.
        defaults->setOnChange([this](const std::string& key) {
            if (key == "deviceCanvas.E") ++writes;
        });
    }
};

TEST(CanvasEditing, AddingKeepsAnExistingTileAndFitsOnlyWhenNeeded) {
    Watched w;
    w.canvas->setViewport(Rect(0, 0, 3000, 2000));
    std::vector<bool> calls;
    w.canvas->onViewChange = [&](bool animated) { calls.push_back(animated); };
    const auto first = w.canvas->add("A", {470, 980}, 1, "A");
    // The first tile is fitted into the view without animation, and tile and view together cost
    // one write.
    EXPECT_EQ(calls, std::vector<bool>{false});
    EXPECT_EQ(w.writes, 1);
    const double zoom = w.canvas->zoom();
    const auto offset = w.canvas->offset();
    // Inside the visible area: the view is left alone.
    w.canvas->add("B", {470, 980}, 1, "B");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(w.canvas->zoom(), zoom);
    EXPECT_EQ(w.canvas->offset(), offset);
    // Adding a known udid returns the existing tile and ignores the new size, scale and name. The
    // count stays at 2: one write for A and one for B.
    const auto again = w.canvas->add("A", {10, 10}, 3, "other");
    EXPECT_EQ(again, first);
    EXPECT_EQ(w.writes, 2);
    EXPECT_TRUE(std::holds_alternative<DeviceCanvas::Beside>(w.canvas->placements().at("B")));
}

TEST(CanvasEditing, MeasuredPlacesAnAddedTileAgainOnlyWhenItCrowdsOthers) {
    Watched w;
    w.canvas->setViewport(Rect(0, 0, 3000, 2000));
    w.canvas->add("A", {470, 980}, 1, std::nullopt);
    w.canvas->add("B", {470, 980}, 1, std::nullopt);
    // A copy, so it still holds the centre from before the measurements below.
    const auto b = *w.canvas->item("B");
    const int writes = w.writes;
    // The sides differ from the current size by 0.4 and 0.5, too little to be stored.
    w.canvas->measured("B", {470.4, 980.5});
    EXPECT_EQ(w.writes, writes);
    // Smaller than the stand-in: nobody is crowded, the centre stays.
    w.canvas->measured("B", {440, 956});
    EXPECT_EQ(w.canvas->item("B")->center, b.center);
    EXPECT_EQ(w.canvas->item("B")->size, (Size{440, 956}));
    // Much wider: it would reach into A's gap, so it is placed again.
    w.canvas->measured("B", {1400, 956});
    const auto moved = *w.canvas->item("B");
    EXPECT_NE(moved.center, b.center);
    EXPECT_GE(moved.frame().minX() - w.canvas->item("A")->frame().maxX(), 63.5);
    // A tile the user moved is only resized around its centre.
    w.canvas->move("B", {5000, 5000});
    w.canvas->measured("B", {4000, 4000});
    EXPECT_EQ(w.canvas->item("B")->center, (Point{5000, 5000}));
    // A lands on top of B and stays there when it grows: once moved by hand, overlap no longer
    // causes a new placement.
    w.canvas->move("A", {5000, 5000});
    w.canvas->measured("A", {9000, 4000});
    EXPECT_EQ(w.canvas->item("A")->center, (Point{5000, 5000}));
    for (Size bad : {Size{0, 10}, Size{10, -1}}) w.canvas->measured("A", bad);
    EXPECT_EQ(w.canvas->item("A")->size, (Size{9000, 4000}));
}

TEST(CanvasEditing, ResizeKeepsTheTopLeftCornerWithinTheScaleRange) {
    Watched w;
    w.canvas->add("A", {100, 200}, 1, std::nullopt, Point{0, 0});
    struct Case {
        double scale;
        double expected;
    };
    for (const auto& c : std::vector<Case>{{10, 3}, {0.05, 0.2}, {1.5, 1.5}}) {
        // Read again before each resize, because the centre shifts while the corner stays. From
        // scale 1 to 3 the frame grows from 100 × 200 to 300 × 600, so its centre moves by (100,
        // 200).
        const auto corner = w.canvas->item("A")->frame().origin;
        w.canvas->resize("A", c.scale);
        EXPECT_DOUBLE_EQ(w.canvas->item("A")->scale, c.expected);
        EXPECT_NEAR(w.canvas->item("A")->frame().origin.x, corner.x, 1e-9);
        EXPECT_NEAR(w.canvas->item("A")->frame().origin.y, corner.y, 1e-9);
    }
    EXPECT_EQ(w.canvas->placements().count("A"), 0u);
    const int writes = w.writes;
    // Three calls that must not write: a scale within a small tolerance of 1.5, one that is not a
    // number, and a move to the present centre.
    w.canvas->resize("A", 1.50005);
    w.canvas->resize("A", NAN);
    w.canvas->move("A", w.canvas->item("A")->center);
    EXPECT_EQ(w.writes, writes);
    w.canvas->remove("nobody");
    EXPECT_TRUE(w.canvas->contains("A"));
}

TEST(CanvasEditing, StackingNamesAndReadingOrder) {
    Watched w;
    w.canvas->add("R", {100, 100}, 1, "r", Point{500, 0});
    // L is centred 20 lower than R but still overlaps 80 of its 100 points of height, so both
    // count as one row and L, further left, comes first.
    w.canvas->add("L", {100, 100}, 1, "l", Point{0, 20});
    w.canvas->add("D", {100, 100}, 1, std::nullopt, Point{0, 500});
    std::vector<std::string> order;
    for (const auto& i : w.canvas->readingOrder()) order.push_back(i.udid);
    EXPECT_EQ(order, (std::vector<std::string>{"L", "R", "D"}));
    w.canvas->bringToFront("R");
    EXPECT_EQ(w.canvas->items().get().back().udid, "R");
    // Counted after the first bringToFront, so the repeat and the unchanged names have to add
    // nothing.
    const int writes = w.writes;
    w.canvas->bringToFront("R");
    w.canvas->remember({{"R", "r"}, {"L", "l"}});
    EXPECT_EQ(w.writes, writes);
    w.canvas->remember({{"D", "Pixel"}});
    EXPECT_EQ(w.canvas->item("D")->name, "Pixel");
    EXPECT_EQ(w.writes, writes + 1);
}

TEST(CanvasEditing, ArrangeKeepsTheCentreOfAllTiles) {
    Watched w;
    w.canvas->add("A", {100, 100}, 1, std::nullopt, Point{-700, 300});
    w.canvas->add("B", {100, 100}, 1, std::nullopt, Point{700, -300});
    w.canvas->add("C", {100, 200}, 2, std::nullopt, Point{0, 0});
    const auto before = *w.canvas->bounds();
    // The tiles measure 100, 200 and 100 wide after scaling. With two gaps of 64 one row is 528 ×
    // 400 and fits the view at 1.75, larger than with more rows.
    w.canvas->arrange(false);
    const auto after = *w.canvas->bounds();
    EXPECT_NEAR(after.midX(), before.midX(), 1e-9);
    EXPECT_NEAR(after.midY(), before.midY(), 1e-9);
    // One row in the 1000 × 700 view, in reading order: B (top), C, A.
    const auto b = w.canvas->item("B")->frame();
    const auto c = w.canvas->item("C")->frame();
    const auto a = w.canvas->item("A")->frame();
    EXPECT_DOUBLE_EQ(c.minX() - b.maxX(), 64);
    EXPECT_DOUBLE_EQ(a.minX() - c.maxX(), 64);
    EXPECT_DOUBLE_EQ(a.minY(), c.minY());
    EXPECT_DOUBLE_EQ(w.canvas->item("C")->scale, 2);
}

}  // namespace
