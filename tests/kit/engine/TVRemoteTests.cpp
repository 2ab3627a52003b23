// Touch-shaped input as Apple TV remote presses: swipes and scroll steps as
// arrows, remote buttons, the focus walk's steps over readings, and whole
// walks over a model TV whose focus moves with the arrows it is pressed.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/TVRemote.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;

namespace {

using Arrow = TVRemote::Arrow;
using Node = AccessibilityTree::Node;

constexpr Size fullHD{1920, 1080};

Node tile(std::string label, Rect frame, bool focused = false) {
    Node node;
    node.type = "Button";
    node.label = std::move(label);
    node.frame = frame;
    node.isFocused = focused;
    return node;
}

AccessibilityTree treeOf(std::vector<Node> nodes, std::int64_t truncated = 0) {
    AccessibilityTree tree;
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].index = std::int64_t(i);
    tree.nodes = std::move(nodes);
    tree.truncated = truncated;
    return tree;
}

std::string arrowNames(const std::vector<Arrow>& arrows) {
    std::string names;
    for (const auto arrow : arrows) names += (names.empty() ? "" : ",") + std::string(rawValue(arrow));
    return names;
}

// A TV screen of tiles under an app element. An arrow moves the focus to
// the nearest tile that way (those level with it first), unless `moves`
// says otherwise; the model records every press and settle.
struct ModelTV : TVRemote::Driver {
    std::vector<Node> tiles;
    std::optional<std::size_t> focus;
    std::function<std::optional<std::size_t>(std::size_t, Arrow)> moves;
    std::function<void(int reading, std::vector<Node>&)> reshape;  // changes a reading
    std::int64_t truncated = 0;
    int reads = 0, settles = 0;
    std::vector<std::pair<std::uint32_t, double>> presses;

    AccessibilityTree currentTree() override {
        ++reads;
        Node app;
        app.type = "Application";
        app.label = "TV";
        app.pid = 42;
        app.frame = Rect{{0, 0}, fullHD};
        app.isFocused = true;
        std::vector<Node> nodes{app};
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            nodes.push_back(tiles[i]);
            nodes.back().isFocused = focus == i;
        }
        if (reshape) reshape(reads, nodes);
        return treeOf(std::move(nodes), truncated);
    }
    void press(std::uint32_t usage, double seconds) override {
        presses.emplace_back(usage, seconds);
        if (!focus) return;
        for (const auto arrow : allCases<Arrow>())
            if (TVRemote::usage(arrow) == usage) focus = moves ? moves(*focus, arrow) : nearest(*focus, arrow);
    }
    void settle() override { ++settles; }

    std::optional<std::size_t> nearest(std::size_t from, Arrow arrow) const {
        const Point a = tiles[from].frame->center();
        std::optional<std::size_t> best;
        double bestCost = 0;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const Point b = tiles[i].frame->center();
            const double along = arrow == Arrow::right  ? b.x - a.x
                                 : arrow == Arrow::left ? a.x - b.x
                                 : arrow == Arrow::down ? b.y - a.y
                                                        : a.y - b.y;
            const double across = (arrow == Arrow::left || arrow == Arrow::right) ? b.y - a.y : b.x - a.x;
            if (along <= 0) continue;
            const double cost = along + 4 * std::abs(across);
            if (!best || cost < bestCost) best = i, bestCost = cost;
        }
        return best ? best : std::optional<std::size_t>(from);
    }
    // The presses as arrow names and "select".
    std::string pressed() const {
        std::string names;
        for (const auto& [usage, seconds] : presses) {
            std::string name = usage == TVRemote::selectKey ? "select" : "?";
            for (const auto arrow : allCases<Arrow>())
                if (TVRemote::usage(arrow) == usage) name = std::string(rawValue(arrow));
            names += (names.empty() ? "" : ",") + name;
        }
        return names;
    }
};

// Three tiles in a row and two below them, 300 × 200 points, 100 apart.
ModelTV shelf() {
    ModelTV tv;
    tv.tiles = {tile("Movies", Rect{{100, 100}, {300, 200}}), tile("Music", Rect{{500, 100}, {300, 200}}),
                tile("Photos", Rect{{900, 100}, {300, 200}}), tile("Search", Rect{{100, 400}, {300, 200}}),
                tile("Settings", Rect{{500, 400}, {300, 200}})};
    tv.focus = 0;
    return tv;
}

DeviceRecord livingRoom() {
    DeviceRecord record;
    record.name = "Living Room";
    return record;
}

// The point of the screen at the centre of a tile.
NormalizedPoint at(const ModelTV& tv, std::size_t index) {
    const Point centre = tv.tiles[index].frame->center();
    return {centre.x / fullHD.width, centre.y / fullHD.height};
}

std::string walkFailure(ModelTV& tv, NormalizedPoint to, bool click = false, Size screen = fullHD) {
    try {
        TVRemote::moveFocus(livingRoom(), to, tv, screen, 0.06, click);
    } catch (const TolvaneError& error) {
        EXPECT_FALSE(error.code().has_value()) << error.message();
        return error.message();
    }
    return "";
}

}  // namespace

// ---- Keys and buttons ----------------------------------------------------------------

TEST(TVRemote, ArrowsPressTheirKeysAndKeysMapToRemoteButtons) {
    EXPECT_EQ(arrowNames(allCases<Arrow>()), "up,down,left,right");
    const std::pair<Arrow, std::uint32_t> keys[] = {
        {Arrow::up, 0x52}, {Arrow::down, 0x51}, {Arrow::left, 0x50}, {Arrow::right, 0x4F}};
    for (const auto& [arrow, usage] : keys) EXPECT_EQ(TVRemote::usage(arrow), usage) << rawValue(arrow);

    using Button = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::pair<std::uint32_t, Button> buttons[] = {
        {0x28, std::pair(0x01u, 0x89u)}, {0x29, std::pair(0x01u, 0x86u)}, {0x4F, std::pair(0x01u, 0x8Au)},
        {0x50, std::pair(0x01u, 0x8Bu)}, {0x51, std::pair(0x01u, 0x8Du)}, {0x52, std::pair(0x01u, 0x8Cu)},
        {0x04, std::nullopt},            {0x2A, std::nullopt},            {0x53, std::nullopt},
    };
    for (const auto& [key, button] : buttons) EXPECT_EQ(TVRemote::remoteUsage(key), button) << key;
}

TEST(TVRemote, OnlyTheTextButtonsChoosesRemoteButtons) {
    const auto defaults = UserDefaults::inMemory();
    EXPECT_EQ(TVRemote::preferredInput(*defaults), TVRemote::Input::keys);
    const std::pair<nlohmann::json, TVRemote::Input> values[] = {
        {"buttons", TVRemote::Input::buttons}, {"keys", TVRemote::Input::keys},
        {"Buttons", TVRemote::Input::keys},    {true, TVRemote::Input::keys},
    };
    for (const auto& [value, input] : values) {
        defaults->set("tvRemoteInput", value);
        EXPECT_EQ(TVRemote::preferredInput(*defaults), input) << value.dump();
    }
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    EXPECT_EQ(TVRemote::preferredInput(), TVRemote::Input::keys);
    defaults->set("tvRemoteInput", "buttons");
    EXPECT_EQ(TVRemote::preferredInput(), TVRemote::Input::buttons);
}

// ---- Swipes and scroll steps -------------------------------------------------------------

TEST(TVRemote, ASwipePressesOneArrowOncePerFifthOfTheScreen) {
    struct Case {
        NormalizedPoint from, to;
        std::optional<TVRemote::Presses> presses;
    } cases[] = {
        {{0.5, 0.5}, {0.5, 0.5}, std::nullopt},
        {{0.5, 0.8}, {0.5, 0.75}, TVRemote::Presses{Arrow::down, 1}},   // too short: still one
        {{0.5, 0.8}, {0.5, 0.5}, TVRemote::Presses{Arrow::down, 2}},    // 1.5 rounds away from zero
        {{0.25, 0.5}, {0.75, 0.5}, TVRemote::Presses{Arrow::left, 3}},  // 2.5 as well
        {{0.75, 0.5}, {0.1, 0.5}, TVRemote::Presses{Arrow::right, 3}},
        {{0.5, 0.1}, {0.5, 0.9}, TVRemote::Presses{Arrow::up, 4}},
        {{0.2, 0.2}, {0.6, 0.6}, TVRemote::Presses{Arrow::up, 2}},      // a diagonal counts as vertical
        {{0.6, 0.6}, {0.2, 0.2}, TVRemote::Presses{Arrow::down, 2}},
        {{0, -3}, {0, 3}, TVRemote::Presses{Arrow::up, 10}},            // at most ten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.x) + "," + std::to_string(c.from.y) + " to " + std::to_string(c.to.x) +
                     "," + std::to_string(c.to.y));
        EXPECT_EQ(TVRemote::arrowPresses(c.from, c.to), c.presses);
    }
    EXPECT_EQ(TVRemote::arrowPresses(std::vector<NormalizedPoint>{}), std::nullopt);
    EXPECT_EQ(TVRemote::arrowPresses(std::vector<NormalizedPoint>{{0.5, 0.8}, {0.9, 0.9}, {0.5, 0.5}}),
              (TVRemote::Presses{Arrow::down, 2}))
        << "only the first and last points count";
}

TEST(TVRemote, ScrollStepsPressAnArrowPerTenthAndCarryTheRest) {
    struct Step {
        Vector delta;
        ScrollPhase phase;
        std::string arrows;
        Vector carryAfter;
    };
    struct Case {
        const char* name;
        Vector carryBefore;
        std::vector<Step> steps;
    } cases[] = {
        {"a remainder waits for the next step",
         {0, 0},
         {{{0, 0.25}, ScrollPhase::changed, "up,up", {0, 0.05}}, {{0, 0.06}, ScrollPhase::changed, "up", {0, 0.01}}}},
        {"an ended step clears the carry", {0, 0}, {{{0, 0.25}, ScrollPhase::ended, "up,up", {0, 0}}}},
        {"began starts from nothing", {0.3, -0.3}, {{{0, 0.05}, ScrollPhase::began, "", {0, 0.05}}}},
        {"a carry adds to a changed step", {0, -0.08}, {{{0, -0.05}, ScrollPhase::changed, "down", {0, -0.03}}}},
        {"ten at most, the rest pressed next",
         {0, 0},
         {{{0, 1.5}, ScrollPhase::changed, "up,up,up,up,up,up,up,up,up,up", {0, 0.5}},
          {{0, 0.01}, ScrollPhase::changed, "up,up,up,up,up", {0, 0.01}}}},
        {"vertical before horizontal", {0, 0}, {{{0.15, 0.15}, ScrollPhase::changed, "up,left", {0.05, 0.05}}}},
        {"leftward movement presses right", {0, 0}, {{{-0.2, 0}, ScrollPhase::changed, "right,right", {0, 0}}}},
        {"the limit counts both axes",
         {0, 0},
         {{{0.35, 0.95}, ScrollPhase::changed, "up,up,up,up,up,up,up,up,up,left", {0.25, 0.05}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vector carry = c.carryBefore;
        for (const auto& step : c.steps) {
            EXPECT_EQ(arrowNames(TVRemote::arrowPresses(step.delta, step.phase, carry)), step.arrows);
            EXPECT_NEAR(carry.dx, step.carryAfter.dx, 1e-9);
            EXPECT_NEAR(carry.dy, step.carryAfter.dy, 1e-9);
        }
    }
}

// ---- The walk's steps ------------------------------------------------------------------

TEST(TVRemote, TheFocusedElementAndTheElementAtAPointAreTheSmallestThatCanTakeTheFocus) {
    Node app = tile("App", Rect{{0, 0}, fullHD}, true);
    app.type = "Application";
    Node withPid = tile("Process", Rect{{90, 90}, {20, 20}}, true);
    withPid.pid = 7;
    Node backdrop = tile("Backdrop", Rect{{0, 0}, {1900, 1000}}, true);  // 0.92 of the screen
    Node line = tile("Line", Rect{{95, 95}, {1, 50}}, true);             // not more than a point wide
    Node frameless = tile("Frameless", Rect{}, true);
    frameless.frame.reset();
    Node shelfRow = tile("Shelf", Rect{{50, 50}, {800, 300}}, true);
    Node card = tile("Card", Rect{{100, 100}, {200, 100}}, true);
    Node twin = tile("Twin", Rect{{100, 100}, {100, 200}}, true);  // the same area, later
    Node unfocused = tile("Poster", Rect{{120, 120}, {50, 50}});

    const auto tree = treeOf({app, withPid, backdrop, line, frameless, shelfRow, card, twin, unfocused});
    EXPECT_EQ(TVRemote::focusedNode(tree, fullHD)->label, "Card");
    EXPECT_EQ(TVRemote::focusedNode(tree, Size{0, 0})->label, "Card");
    EXPECT_EQ(TVRemote::focusedNode(treeOf({app, withPid, backdrop}), fullHD), std::nullopt);
    EXPECT_EQ(TVRemote::focusedNode(treeOf({app, backdrop}), Size{0, 0})->label, "Backdrop")
        << "without a screen size no element is too large";

    EXPECT_EQ(TVRemote::node({130, 130}, tree, fullHD)->label, "Poster");
    EXPECT_EQ(TVRemote::node({100, 100}, tree, fullHD)->label, "Card") << "minimum edges are inside";
    EXPECT_EQ(TVRemote::node({300, 150}, tree, fullHD)->label, "Shelf") << "maximum edges are outside";
    EXPECT_EQ(TVRemote::node({1000, 900}, tree, fullHD), std::nullopt);
}

TEST(TVRemote, TheTargetIsFoundAgainByItsTextsOrNearItsPlace) {
    Node old = tile("Movies", Rect{{100, 100}, {300, 200}});
    old.identifier = "movies";
    Node moved = old;
    moved.frame = Rect{{700, 100}, {300, 200}};
    Node nearer = old;
    nearer.frame = Rect{{150, 100}, {300, 200}};
    Node otherLabel = old;
    otherLabel.label = "Music";
    Node otherType = old;
    otherType.type = "Cell";
    Node app = old;
    app.pid = 3;
    EXPECT_EQ(TVRemote::follow(old, treeOf({otherLabel, otherType, app, moved}))->frame, moved.frame);
    EXPECT_EQ(TVRemote::follow(old, treeOf({moved, nearer}))->frame, nearer.frame);
    EXPECT_EQ(TVRemote::follow(old, treeOf({otherLabel, otherType, app})), std::nullopt);
    Node frameless = old;
    frameless.frame.reset();
    EXPECT_EQ(TVRemote::follow(frameless, treeOf({old})), std::nullopt);

    // Without label or identifier only a place within half the larger side counts.
    Node plain = tile("", Rect{{100, 100}, {300, 200}});
    plain.label.reset();
    Node within = plain, beyond = plain;
    within.frame = Rect{{250, 100}, {300, 200}};  // 150 away
    beyond.frame = Rect{{251, 100}, {300, 200}};  // 151 away
    EXPECT_EQ(TVRemote::follow(plain, treeOf({within}))->frame, within.frame);
    EXPECT_EQ(TVRemote::follow(plain, treeOf({beyond})), std::nullopt);
}

TEST(TVRemote, RoutesGoTheWayOfTheWiderGapThenAcross) {
    const Rect focus{{100, 100}, {300, 200}};
    struct Case {
        const char* name;
        Rect target;
        std::string route;
    } cases[] = {
        {"on the target", Rect{{150, 150}, {100, 100}}, ""},
        {"the target holds the focus's centre", Rect{{0, 0}, {1000, 1000}}, ""},
        {"straight right", Rect{{500, 100}, {300, 200}}, "right"},
        {"straight left", Rect{{-400, 100}, {300, 200}}, "left"},
        {"below, 30 points further right", Rect{{130, 400}, {300, 200}}, "down,right"},
        {"above, further left", Rect{{50, -300}, {300, 200}}, "up,left"},
        {"right and a little lower", Rect{{500, 101.5}, {300, 200}}, "right,down"},
        {"right and within a point", Rect{{500, 101}, {300, 200}}, "right"},
        {"diagonal, the wider gap vertical", Rect{{450, 500}, {300, 200}}, "down,right"},
        {"diagonal, the wider gap horizontal", Rect{{700, 350}, {300, 200}}, "right,down"},
        {"diagonal, equal gaps go vertical", Rect{{450, 350}, {300, 200}}, "down,right"},
        {"overlapping, mostly sideways", Rect{{300, 150}, {300, 200}}, "right,down"},
        {"overlapping, mostly upward", Rect{{140, -50}, {300, 200}}, "up,right"},
    };
    for (const auto& c : cases) EXPECT_EQ(arrowNames(TVRemote::route(focus, c.target)), c.route) << c.name;
    EXPECT_EQ(TVRemote::direction(focus, Rect{{500, 100}, {300, 200}}), Arrow::right);
    EXPECT_EQ(TVRemote::direction(focus, focus), std::nullopt);
}

TEST(TVRemote, AFocusStateIsTheWholeFrameAndTheLabel) {
    EXPECT_EQ(TVRemote::focusKey(tile("Movies", Rect{{96.5, 410}, {312, 180.7}})), "96,410,312,180 Movies");
    Node unlabelled = tile("", Rect{{-3.7, 2}, {10, 20}});
    unlabelled.label.reset();
    EXPECT_EQ(TVRemote::focusKey(unlabelled), "-3,2,10,20 ");
}

// ---- Whole walks -------------------------------------------------------------------------------

TEST(TVRemoteWalk, ArrowsTowardTheTargetThenSelect) {
    struct Case {
        const char* name;
        std::size_t target;
        double hold;
        std::string pressed;
    } cases[] = {
        {"on the focused tile", 0, 0.06, "select"},
        {"two to the right", 2, 0.06, "right,right,select"},
        {"below and to the right", 4, 0.06, "down,right,select"},
        {"a long press holds select longer", 1, 1.5, "right,select"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tv = shelf();
        TVRemote::moveFocus(livingRoom(), at(tv, c.target), tv, fullHD, c.hold, false);
        EXPECT_EQ(tv.pressed(), c.pressed);
        EXPECT_EQ(tv.focus, c.target);
        const auto arrows = tv.presses.size() - 1;
        for (std::size_t i = 0; i < arrows; ++i) EXPECT_EQ(tv.presses[i].second, 0.06);
        EXPECT_EQ(tv.presses.back().second, c.hold);
        EXPECT_EQ(tv.settles, int(arrows)) << "a settle after each arrow, none after select";
        EXPECT_EQ(tv.reads, int(arrows) + 1);
    }
}

TEST(TVRemoteWalk, AFocusThatStaysOrTogglesFailsWithoutSelect) {
    {
        SCOPED_TRACE("down does nothing: right instead, then no arrow is left");
        auto tv = shelf();
        tv.moves = [&](std::size_t from, Arrow arrow) {
            return arrow == Arrow::down ? std::optional<std::size_t>(from) : tv.nearest(from, arrow);
        };
        EXPECT_EQ(walkFailure(tv, at(tv, 4)),
                  "The focus doesn't go from \"Music\" to \"Settings\" on Living Room, so nothing was clicked: "
                  "press_key moves it a step at a time.");
        EXPECT_EQ(tv.pressed(), "down,right,down");
    }
    {
        SCOPED_TRACE("right goes back and forth between two tiles");
        auto tv = shelf();
        tv.moves = [](std::size_t from, Arrow) { return std::optional<std::size_t>(from == 0 ? 1 : 0); };
        EXPECT_EQ(walkFailure(tv, at(tv, 2)),
                  "The focus doesn't go from \"Movies\" to \"Photos\" on Living Room, so nothing was clicked: "
                  "press_key moves it a step at a time.");
        EXPECT_EQ(tv.pressed(), "right,right,right,right") << "the third arrival at Movies ends it";
    }
    {
        SCOPED_TRACE("unlabelled elements");
        auto tv = shelf();
        tv.tiles[0].label.reset();
        tv.tiles[1].label.reset();
        tv.moves = [](std::size_t from, Arrow) { return std::optional<std::size_t>(from); };
        EXPECT_EQ(walkFailure(tv, at(tv, 1)),
                  "The focus doesn't go from where it is to that element on Living Room, so nothing was clicked: "
                  "press_key moves it a step at a time.");
    }
}

TEST(TVRemoteWalk, AClickOnABlankScreenSelectsButATapThere) {
    const NormalizedPoint blank{0.5, 0.95};
    auto unfocused = shelf();
    unfocused.focus.reset();
    TVRemote::moveFocus(livingRoom(), blank, unfocused, fullHD, 0.06, true);
    EXPECT_EQ(unfocused.pressed(), "select");

    const std::string nothing =
        "Nothing the focus can go to at (960, 1026) on Living Room: list_elements shows what's on screen.";
    auto tapped = shelf();
    tapped.focus.reset();
    EXPECT_EQ(walkFailure(tapped, blank), nothing);
    auto focused = shelf();
    EXPECT_EQ(walkFailure(focused, blank, true), nothing) << "a click needs a screen where nothing has the focus";
    EXPECT_EQ(tapped.pressed() + focused.pressed(), "");
}

TEST(TVRemoteWalk, RefusalsBeforeAnyPress) {
    struct Case {
        const char* name;
        std::function<void(ModelTV&)> change;
        Size screen;
        std::string message;
    } cases[] = {
        {"no picture", [](ModelTV&) {}, Size{0, 1080}, "No picture from Living Room yet"},
        {"nothing has the focus",
         [](ModelTV& tv) { tv.focus.reset(); },
         fullHD,
         "Couldn't tell which item has the focus on Living Room, so nothing was clicked: press_key up, down, left, "
         "right moves the focus, press_button select clicks what has it."},
        {"nothing has the focus in a cut-off reading",
         [](ModelTV& tv) {
             tv.focus.reset();
             tv.truncated = 12;
         },
         fullHD,
         "Couldn't tell which item has the focus on Living Room (it has more elements than were read), so nothing "
         "was clicked: press_key up, down, left, right moves the focus, press_button select clicks what has it."},
        {"the target goes away",
         [](ModelTV& tv) {
             tv.reshape = [](int reading, std::vector<Node>& nodes) {
                 if (reading > 1) nodes.pop_back();
             };
         },
         fullHD,
         "\"Settings\" went off Living Room's screen while the focus moved: list_elements shows where things are "
         "now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tv = shelf();
        c.change(tv);
        EXPECT_EQ(walkFailure(tv, at(tv, 4), false, c.screen), c.message);
        EXPECT_EQ(tv.pressed().find("select"), std::string::npos);
    }
}

TEST(TVRemoteWalk, AScreenThatCantBeReadIsReportedWithItsError) {
    struct Unreadable : ModelTV {
        AccessibilityTree currentTree() override { throw TolvaneError("Accessibility isn't answering"); }
    } tv;
    tv.tiles = shelf().tiles;
    EXPECT_EQ(walkFailure(tv, {0.1, 0.1}),
              "Couldn't read Living Room's screen to move the focus there (Accessibility isn't answering). press_key "
              "up, down, left, right moves the focus; press_button select clicks it.");
}

TEST(TVRemoteWalk, TwentyFourArrowsAtMost) {
    auto row = [] {
        ModelTV tv;
        for (int i = 0; i < 30; ++i) tv.tiles.push_back(tile("Tile " + std::to_string(i), Rect{{10.0 + 60 * i, 500}, {50, 50}}));
        tv.focus = 0;
        return tv;
    };
    auto near = row();
    TVRemote::moveFocus(livingRoom(), at(near, 23), near, fullHD, 0.06, false);
    EXPECT_EQ(near.presses.size(), 24u) << "23 arrows and select";
    EXPECT_EQ(near.presses.back().first, TVRemote::selectKey);

    auto far = row();
    EXPECT_EQ(walkFailure(far, at(far, 24)),
              "The focus didn't reach \"Tile 24\" on Living Room in 24 presses, so nothing was clicked: press_key "
              "moves it a step at a time.");
    EXPECT_EQ(far.presses.size(), 24u);
    EXPECT_EQ(far.focus, 24u) << "the focus got there on the last press";
    EXPECT_EQ(far.reads, 24) << "no reading after the 24th press";
}

TEST(TVRemoteWalk, ACancelledWalkStopsBeforeItsNextReading) {
    struct Cancelling : ModelTV {
        const Task<>* task = nullptr;
        void press(std::uint32_t usage, double seconds) override {
            ModelTV::press(usage, seconds);
            task->cancel();
        }
    } tv;
    tv.tiles = shelf().tiles;
    tv.focus = 0;
    Task<> walk;
    bool cancelled = false;
    std::promise<void> spawned;
    walk = Task<>::spawn([&] {
        tolvane::testing::waitReady(spawned.get_future(), "the test's go");
        try {
            TVRemote::moveFocus(livingRoom(), at(tv, 2), tv, fullHD, 0.06, false);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    tv.task = &walk;
    spawned.set_value();
    tolvane::testing::waitReady(walk);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(tv.pressed(), "right");
    EXPECT_EQ(tv.reads, 1);
}
