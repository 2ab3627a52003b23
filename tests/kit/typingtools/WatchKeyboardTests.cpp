// Typing on a watch's keyboard: the reading of the keyboard from trees, the
// places of its keys, and whole typing calls against a watch played by a
// small model that lays its keys out on its own and answers taps on them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "typingtools/WatchKeyboard.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
using Layer = WatchKeyboard::Layer;
using Node = AccessibilityTree::Node;

namespace {

// Nodes are enabled unless a test changes that. Their index is left to watchTree, which knows the
// final order.
Node watchNode(std::string type, std::optional<std::string> label, Rect frame,
               std::optional<std::string> identifier = std::nullopt) {
    Node node;
    node.type = std::move(type);
    node.label = std::move(label);
    node.identifier = std::move(identifier);
    node.frame = frame;
    node.isEnabled = true;
    return node;
}

Node watchKey(std::optional<std::string> label, Rect frame, std::optional<std::string> identifier = std::nullopt) {
    return watchNode("Key", std::move(label), frame, std::move(identifier));
}

// Puts an application node that spans the screen in front of the given nodes, so the first of them
// gets index 1.
AccessibilityTree watchTree(std::vector<Node> nodes, Size size = {208, 248}) {
    AccessibilityTree tree;
    auto app = watchNode("Application", "Tolvane Test", Rect(0, 0, size.width, size.height));
    app.pid = 42;
    tree.nodes.push_back(app);
    for (auto& node : nodes) tree.nodes.push_back(std::move(node));
    // Numbers the nodes by position, which only works once all of them are in the list.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    return tree;
}

// The shift, layer and space keys of the small keyboard most cases read.
const Rect shiftFrame(10, 100, 20, 20);
// With these frames the lower character row lies between x 30 and 170, and the two upper rows span
// 10 to 190 in ten columns of 18. Rows are 20 high, so their tops are at 60, 80 and 100.
const Rect moreFrame(170, 100, 20, 20);
const Rect spaceFrame(40, 124, 120, 20);

// The order is relied on below: index 0 is shift, 1 is more, 2 is space. Shift is found by its
// identifier, so its label can change with the layer or be absent.
std::vector<Node> namedKeys(std::optional<std::string> shiftLabel = "shift") {
    return {watchKey(std::move(shiftLabel), shiftFrame, "shift"), watchKey("more", moreFrame),
            watchKey("space", spaceFrame)};
}

// Takes the first list by value, so the caller's list is not changed.
std::vector<Node> plus(std::vector<Node> nodes, const std::vector<Node>& more) {
    nodes.insert(nodes.end(), more.begin(), more.end());
    return nodes;
}

// Builds the keyboard without going through a tree, so the tests of key places don't depend on how
// a tree is read.
WatchKeyboard smallKeyboard(Layer layer) {
    WatchKeyboard keyboard;
    keyboard.layer = layer;
    keyboard.shiftKey = shiftFrame;
    keyboard.layerKey = moreFrame;
    keyboard.space = spaceFrame;
    return keyboard;
}

// A watch whose keyboard follows taps on the places of its keys. Its keys
// are laid out here, row by row, independently of the reading's arithmetic,
// so a key worked out at the wrong place is a tap that misses.
class ModelWatch : public ScriptedEngine {
public:
    // Taps arrive as fractions of this size and are turned back into points with it.
    static constexpr Size size{208, 248};
    // Key rows: the shift and layer keys at the ends of the bottom row,
    // space and delete below, Done above the keyboard on the right.
    const Rect shift{4, 176, 20, 28}, more{184, 176, 20, 28}, space{40, 208, 120, 28}, del{164, 208, 40, 28};
    // Ends at y 110, above the top character row at 120, and has its centre right of the screen's
    // middle, which is what the search for a Done button asks for.
    const Rect done{140, 80, 60, 30};

    // The defaults are a watch that follows its taps; a test changes just the flags it is about.
    struct Behaviour {
        bool labelledKeys = false;     // character keys are elements with their labels
        bool dropsShift = false;       // the shift goes off after one capital
        // Any character typed away from the letters brings them back, a digit as well as
        // punctuation.
        bool lettersAfterPunctuation = false;
        // Neither the layer key nor shift changes the layer; on the letters shift still turns
        // capitals on and off.
        bool stuckLayer = false;
        // Only the capitals are stuck: on the other two layers shift still switches between 123
        // and #+=.
        bool stuckShift = false;
        // Character keys are recorded as hit but put nothing in the field; space and delete still
        // work.
        bool ignoresCharacters = false;
        // When false, a delete is still recorded among the taps, so its attempts can be counted.
        bool deleteWorks = true;
        // When false, the key is missing from the tree and a tap on its place is a miss.
        bool hasDelete = true;
        bool hasDone = true;
        bool showsKeyboard = true;
        EngineKind kind = EngineKind::simulator;
    };

    ModelWatch(Behaviour behaviour, std::string field = "")
        : ScriptedEngine(DeviceRecord("WATCH-UDID", "Test Watch")), behaviour(behaviour), field(std::move(field)) {}

    Behaviour behaviour;
    // Guards the state that taps and readings share, as the two may come from different threads.
    // It is mutable so that the const tapped() can take it.
    mutable std::mutex lock;
    Layer layer = Layer::letters;
    bool shifted = false;
    std::string field;
    bool submitted = false;
    std::vector<std::string> taps;  // what each tap hit: a character, "shift", "more", ... or "miss"
    std::vector<bool> currents;     // the `current` of each tree read
    // Stays at 0 when a call is refused before it asks the watch for anything.
    int screenSizeCalls = 0;
    // Thrown by tap() before the tap is recorded or changes anything.
    std::optional<TolvaneError> tapFailure;

    EngineKind kind() const override { return behaviour.kind; }
    Size screenSize() override {
        std::lock_guard guard(lock);
        ++screenSizeCalls;
        return size;
    }

    // Builds each tree from the present state, so what a tap did shows in the next reading. The
    // local `field` node hides the member of that name, hence `this->field`.
    AccessibilityTree accessibilityTree(bool current) override {
        std::lock_guard guard(lock);
        currents.push_back(current);
        std::vector<Node> nodes;
        auto field = watchNode("TextField", "Message", Rect(8, 40, 192, 36));
        field.value = this->field;
        nodes.push_back(field);
        if (behaviour.hasDone) {
            auto button = watchNode("Button", "Done", done);
            // Done is enabled exactly while the field holds text. Clearing, the check after typing
            // and submitting are all tested through this one sign.
            button.isEnabled = !this->field.empty();
            nodes.push_back(button);
        }
        // Without its keyboard the watch shows just the app, the field and, if it has one, Done.
        if (!behaviour.showsKeyboard) return watchTree(nodes, size);
        // Away from the letters the shift key is labelled with the layer it leads to, not the one
        // shown: "symbols" on the 123 keys and "numbers" on the #+= keys. A reading without
        // labelled characters has to turn that round.
        const char* shiftLabel = layer == Layer::letters ? "shift" : layer == Layer::numbers ? "symbols" : "numbers";
        auto shiftKey = watchKey(shiftLabel, shift, "shift");
        // While the character keys have no elements, this is the only sign in the tree that shift
        // is on.
        shiftKey.isSelected = shifted;
        nodes.push_back(shiftKey);
        // Labels follow the shift, so with capitals on the tree shows "A" rather than "a", which a
        // reading can use to tell the state.
        if (behaviour.labelledKeys)
            for (const auto& [character, frame] : characterKeys())
                nodes.push_back(watchKey(shifted ? text::uppercased(character) : character, frame));
        nodes.push_back(watchKey("more", more));
        nodes.push_back(watchKey("space", space));
        if (behaviour.hasDelete) nodes.push_back(watchKey("delete", del));
        return watchTree(nodes, size);
    }

    // Finds what lies under the point, records it, then changes the layer, the shift or the field
    // as that key would. A miss is recorded and changes nothing else.
    void tap(NormalizedPoint at) override {
        std::lock_guard guard(lock);
        if (tapFailure) throw *tapFailure;
        const Point point{at.x * size.width, at.y * size.height};
        taps.push_back(hit(point));
        // The reference stays valid because nothing is added to `taps` for the rest of the call.
        const auto& key = taps.back();
        if (key == "shift") {
            // With a stuck layer the tap is recorded but has no effect outside the letters.
            if (behaviour.stuckLayer && layer != Layer::letters) return;
            if (layer == Layer::letters && !behaviour.stuckShift) shifted = !shifted;
            // The second branch must be an else: two separate checks would take 123 to #+= and
            // straight back within one tap.
            if (layer == Layer::numbers) layer = Layer::symbols;
            else if (layer == Layer::symbols) layer = Layer::numbers;
        } else if (key == "more") {
            if (behaviour.stuckLayer) return;
            // From the 123 keys and from the #+= keys alike this leads to the letters, so the way
            // between those two is the shift key.
            layer = layer == Layer::letters ? Layer::numbers : Layer::letters;
            // A change of layer turns capitals off, so coming back to the letters starts with
            // small ones.
            shifted = false;
        } else if (key == "space") {
            field += " ";
        } else if (key == "delete") {
            if (behaviour.deleteWorks && !field.empty())
                field = text::prefixGraphemes(field, text::graphemeCount(field) - 1);
        } else if (key == "done") {
            submitted = true;
        } else if (key != "miss" && !behaviour.ignoresCharacters) {
            // The character is added before the shift may drop, so the capital the shift was
            // turned on for is still typed as one.
            field += shifted ? text::uppercased(key) : key;
            if (behaviour.dropsShift) shifted = false;
            if (behaviour.lettersAfterPunctuation && layer != Layer::letters) layer = Layer::letters;
        }
    }

    std::vector<std::string> tapped() const {
        std::lock_guard guard(lock);
        return taps;
    }

private:
    // The character keys of the layer shown, with their frames.
    std::vector<std::pair<std::string, Rect>> characterKeys() const {
        std::vector<std::pair<std::string, Rect>> keys;
        const auto& rows = WatchKeyboard::rows(layer);
        // Each row is as high as the shift key, 28, so the tops are at 120, 148 and 176, the last
        // level with shift itself.
        const double h = shift.height();
        for (std::size_t r = 0; r < 3; ++r) {
            const double top = shift.minY() - static_cast<double>(2 - r) * h;
            const auto count = static_cast<double>(rows[r].size());
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                Rect frame;
                if (r == 2) {
                    // The lower row shares the space between shift and the layer key, from x 24 to
                    // 184: five punctuation keys are 32 wide each, seven letters about 22.9.
                    const double w = (more.minX() - shift.maxX()) / count;
                    frame = Rect(shift.maxX() + w * static_cast<double>(c), top, w, h);
                } else {
                    const double w = (more.maxX() - shift.minX()) / 10;
                    // Upper rows use ten columns, 20 wide here, and a shorter row is centred: nine
                    // letters leave 10 on either side, so "a" starts at x 14 while "q" starts at
                    // 4.
                    const double inset = (10 - count) * w / 2;
                    frame = Rect(shift.minX() + inset + w * static_cast<double>(c), top, w, h);
                }
                keys.emplace_back(rows[r][c], frame);
            }
        }
        return keys;
    }

    // Answers with the name or the character under the point. A tap worked out wrongly thus shows
    // up in the list as a neighbouring key or as "miss".
    std::string hit(Point point) const {
        const std::vector<std::pair<std::string, Rect>> named{
            {"shift", shift}, {"more", more}, {"space", space}, {"done", done}};
        for (const auto& [name, frame] : named)
            if (frame.contains(point)) return name;
        if (behaviour.hasDelete && del.contains(point)) return "delete";
        for (const auto& [character, frame] : characterKeys())
            if (frame.contains(point)) return character;
        return "miss";
    }
};

// The clock has to be declared before the runner, which is built from it; members are made in this
// order and destroyed in reverse. The tests read the time a call took as a difference of
// `runner.advanced()`.
struct WatchTyping {
    ScopedManualClock clock;
    ManualClockRunner runner{clock.get(), std::chrono::milliseconds(50)};
};

// Runs a call that must fail and returns its message. It also requires that the error has no code,
// says nothing of sent input and has the same localized message; an error that does carry a code
// needs its own try block.
std::string watchTypingError(ModelWatch& watch, const std::string& text, bool clear = false, bool submit = false) {
    try {
        // The watch belongs to the test, usually as a local variable, so the pointer's deleter
        // does nothing: a real one would delete an object on the stack.
        WatchKeyboard::type(text, clear, submit, watch.device(),
                            std::shared_ptr<DeviceEngine>(&watch, [](DeviceEngine*) {}));
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), error.localizedMessage());
        EXPECT_FALSE(error.code().has_value());
        EXPECT_FALSE(error.inputSent().has_value());
        return error.message();
    }
    // Reached only when the call went through. The empty string then fails the caller's comparison
    // as well.
    ADD_FAILURE() << "typed " << text;
    return "";
}

// For calls that should succeed. The first part of the answer is the text that was typed, with a
// line break at its end if it was submitted.
std::pair<std::string, std::optional<std::string>> typeOn(ModelWatch& watch, const std::string& text,
                                                          bool clear = false, bool submit = false) {
    return WatchKeyboard::type(text, clear, submit, watch.device(),
                               std::shared_ptr<DeviceEngine>(&watch, [](DeviceEngine*) {}));
}

}  // namespace

TEST(WatchKeyboardKeys, EachKeyHasItsPlaceOnTheReadingsLayer) {
    struct Row {
        Layer layer;
        const char* character;
        std::optional<Point> point;
    };
    // Points are key centres. "q" is the first of ten columns 18 wide: 10 + 9 = 19. "a" starts
    // half a column further in, at 19 + 9 = 28. "z" is the first of seven keys 20 wide from x 30,
    // so 40; "." is the first of five 28 wide, so 44. A capital has its small letter's place, and
    // a character of another layer has none.
    const std::vector<Row> rows = {
        {Layer::letters, "q", Point{19, 70}},   {Layer::letters, "a", Point{28, 90}},
        {Layer::letters, "z", Point{40, 110}},  {Layer::letters, "p", Point{181, 70}},
        {Layer::letters, "l", Point{172, 90}},  {Layer::letters, "Q", Point{19, 70}},
        {Layer::letters, "m", Point{160, 110}}, {Layer::letters, " ", Point{100, 134}},
        {Layer::letters, "7", std::nullopt},    {Layer::letters, "\xC3\xA9", std::nullopt},
        {Layer::numbers, "7", Point{127, 70}},  {Layer::numbers, "\"", Point{181, 90}},
        {Layer::numbers, ".", Point{44, 110}},  {Layer::numbers, "'", Point{156, 110}},
        {Layer::numbers, "q", std::nullopt},    {Layer::symbols, "\xE2\x82\xAC", Point{127, 90}},
        {Layer::symbols, "[", Point{19, 70}},   {Layer::symbols, "\xE2\x80\xA2", Point{181, 90}},
        {Layer::symbols, "7", std::nullopt},    {Layer::symbols, " ", Point{100, 134}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.layer)) + " " + row.character);
        EXPECT_EQ(smallKeyboard(row.layer).point(row.character), row.point);
    }
}

TEST(WatchKeyboardKeys, ACharactersLayerIsTheFirstThatHoldsItAndLettersWithAccentsHaveNone) {
    // "." is on both the 123 and the #+= keys and belongs to the first of them. A space has no
    // layer although it can be typed: its key is there on each layer, as the places tested above
    // show.
    const std::vector<std::pair<const char*, std::optional<Layer>>> rows = {
        {"a", Layer::letters},    {"Z", Layer::letters},         {"7", Layer::numbers},
        {"\"", Layer::numbers},   {".", Layer::numbers},         {"'", Layer::numbers},
        {"\\", Layer::symbols},   {"\xC2\xA3", Layer::symbols},  {"\xE2\x80\xA2", Layer::symbols},
        {" ", std::nullopt},      {"\n", std::nullopt},          {"\xC3\xA9", std::nullopt},
        {"\xD0\xB6", std::nullopt}, {"\xF0\x9F\x98\x80", std::nullopt}, {"`", std::nullopt},
    };
    for (const auto& [character, layer] : rows) {
        SCOPED_TRACE(character);
        EXPECT_EQ(WatchKeyboard::layerFor(character), layer);
    }
    EXPECT_EQ(rawValue(Layer::letters), "letters");
    EXPECT_EQ(rawValue(Layer::numbers), "123");
    EXPECT_EQ(rawValue(Layer::symbols), "#+=");
    // Both layers end in the same five keys, so a label from this row can't tell which of them is
    // shown.
    for (auto layer : {Layer::numbers, Layer::symbols})
        EXPECT_EQ(WatchKeyboard::rows(layer)[2], text::graphemes(".,?!'"));
    // Ten keys fill the ten columns, so these rows start at the left edge without the inset the
    // letters' second row needs.
    EXPECT_EQ(WatchKeyboard::rows(Layer::numbers)[1].size(), 10u);
    EXPECT_EQ(WatchKeyboard::rows(Layer::symbols)[1].size(), 10u);
}

TEST(WatchKeyboardReading, TheLayerAndShiftComeFromTheKeysLabelsElseTheShiftKey) {
    // Adds character keys with the given labels, the first at x 40, to the three named keys.
    // Shift's label and its selected state are set apart from them, so a row can make the signs
    // disagree.
    auto labelled = [](std::vector<const char*> labels, std::optional<std::string> shiftLabel = "shift",
                       bool selected = false) {
        auto keys = namedKeys(std::move(shiftLabel));
        keys[0].isSelected = selected;
        double x = 30;
        for (const char* label : labels) keys.push_back(watchKey(label, Rect(x += 10, 60, 10, 20)));
        return watchTree(keys);
    };
    struct Row {
        const char* what;
        AccessibilityTree tree;
        Layer layer;
        bool shifted;
    };
    // Letters among the labels decide first: all capitals mean shift is on, and one small letter
    // means it is off, even with the shift key selected. A shift key labelled "shift" in any
    // capitals then means the letters. Next come digits and symbols; shared punctuation leaves it
    // to the shift key's label, where "numbers" means that the symbols are showing. Labels of more
    // than one character are passed over.
    const std::vector<Row> rows = {
        {"capitals", labelled({"A", "B", "C"}, "numbers"), Layer::letters, true},
        {"small letters", labelled({"a", "b", "1"}), Layer::letters, false},
        {"mixed letters", labelled({"A", "b"}, "shift", true), Layer::letters, false},
        {"shift label, selected", labelled({}, "Shift", true), Layer::letters, true},
        {"shift label", labelled({"1", "2"}, "SHIFT"), Layer::letters, false},
        {"digits", labelled({"1", "2", "."}, "numbers"), Layer::numbers, false},
        {"symbol", labelled({"1", "\xE2\x82\xAC"}, "symbols"), Layer::symbols, false},
        {"punctuation, shift numbers", labelled({".", ","}, "Numbers"), Layer::symbols, false},
        {"punctuation, shift other", labelled({".", ","}, "symbols"), Layer::numbers, false},
        {"no shift label", labelled({"?"}, std::nullopt), Layer::numbers, false},
        {"long labels only", labelled({"return", "emoji"}, "numbers"), Layer::symbols, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto keyboard = WatchKeyboard::inTree(row.tree, {208, 248});
        ASSERT_TRUE(keyboard.has_value());
        EXPECT_EQ(keyboard->layer, row.layer);
        EXPECT_EQ(keyboard->shifted, row.shifted);
        EXPECT_EQ(keyboard->shiftKey, shiftFrame);
        EXPECT_EQ(keyboard->layerKey, moreFrame);
        EXPECT_EQ(keyboard->space, spaceFrame);
    }
}

// Each variant below breaks or bends one condition on a copy of a complete keyboard, so a wrong
// answer points at that condition.
TEST(WatchKeyboardReading, NoKeyboardWithoutTheThreeNamedKeysInOrderOnScreen) {
    auto keys = namedKeys();
    auto swapped = keys;
    std::swap(swapped[0].frame, swapped[1].frame);
    auto touching = keys;
    // Shift ends at x 30 and the layer key starts there, which leaves no width for the lower row's
    // keys.
    touching[1].frame = Rect(30, 100, 20, 20);
    auto frameless = keys;
    frameless[2].frame.reset();
    auto offScreen = keys;
    offScreen[1].frame = Rect(300, 100, 20, 20);
    auto asButtons = keys;
    for (auto& key : asButtons) {
        key.type = "Button";
        // A key may also be an element of another type that carries this trait.
        key.traits = {"Keyboard Key"};
    }
    auto byLabel = keys;
    byLabel[0].identifier.reset();
    // Without an identifier the label is enough, and its capitals don't matter.
    byLabel[0].label = "Shift";
    auto notKeys = keys;
    notKeys[2].type = "Button";

    EXPECT_TRUE(WatchKeyboard::inTree(watchTree(keys), {208, 248}));
    EXPECT_TRUE(WatchKeyboard::inTree(watchTree(asButtons), {208, 248}));
    EXPECT_TRUE(WatchKeyboard::inTree(watchTree(byLabel), {208, 248}));
    // Off the screen counts only within a known size.
    EXPECT_TRUE(WatchKeyboard::inTree(watchTree(offScreen), {0, 0}));
    for (const auto& [what, nodes] : std::vector<std::pair<const char*, std::vector<Node>>>{
             {"more left of shift", swapped},
             {"touching", touching},
             {"space without a frame", frameless},
             {"more off screen", offScreen},
             {"space not a key", notKeys},
             {"no space", {keys[0], keys[1]}}}) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(WatchKeyboard::inTree(watchTree(nodes), {208, 248}));
    }
    // The first key in order that carries a name, by identifier or label.
    auto named = plus(keys, {watchKey("x", Rect(0, 0, 1, 1), "MORE")});
    EXPECT_EQ(WatchKeyboard::key({"more"}, named)->frame, moreFrame);
    // A name that no key has is no failure as long as another name in the list is found.
    EXPECT_EQ(WatchKeyboard::key({"nothing", "space"}, named)->frame, spaceFrame);
    EXPECT_FALSE(WatchKeyboard::key({"delete"}, named));
}

TEST(WatchKeyboardReading, TheDeletePointIsTheDeleteKeyElseTheTopRightOfTheKeyboardView) {
    // Reads the keyboard without checking that there is one: the three named keys alone are enough
    // for that.
    auto read = [](std::vector<Node> extra) {
        return WatchKeyboard::inTree(watchTree(plus(namedKeys(), extra)), {208, 248})->deletePoint;
    };
    auto deleteKey = watchKey("Delete", Rect(164, 124, 40, 20));
    auto layoutView = watchNode("Other", std::nullopt, Rect(0, 40, 208, 200), "UIKeyboardLayoutStar Preview");
    auto framelessView = layoutView;
    framelessView.frame.reset();
    auto pointless = deleteKey;
    pointless.frame.reset();
    // The key's own centre wins over the view: 164 + 20 = 184 and 124 + 10 = 134.
    EXPECT_EQ(read({deleteKey, layoutView}), (Point{184, 134}));
    // Without a delete key the point is worked out from the view's frame, here 25 in from its
    // right edge and 16 below its top.
    EXPECT_EQ(read({layoutView}), (Point{183, 56}));
    // A delete key without a frame can't be tapped, so it counts as absent.
    EXPECT_EQ(read({pointless, layoutView}), (Point{183, 56}));
    EXPECT_EQ(read({framelessView, layoutView}), std::nullopt);  // the first such node decides
    EXPECT_EQ(read({}), std::nullopt);
}

TEST(WatchKeyboardReading, DoneIsTheLastButtonOnTheRightAboveTheKeyboard) {
    const auto keyboard = smallKeyboard(Layer::letters);  // its top: 100 - 2 x 20 = 60
    auto button = [](const char* label, Rect frame, bool enabled = true) {
        auto node = watchNode("Button", label, frame);
        node.isEnabled = enabled;
        return node;
    };
    // Counts as a button by its trait although its type is another.
    auto traitButton = watchNode("Other", "Done", Rect(120, 20, 60, 30));
    traitButton.traits = {"Button"};
    // A button with this trait is a key of the keyboard, so it must not be taken for Done.
    auto keyButton = button("Key", Rect(120, 20, 60, 30));
    keyButton.traits = {"Keyboard Key"};
    struct Row {
        const char* what;
        std::vector<Node> nodes;
        Size screen;
        std::optional<WatchKeyboard::DoneButton> done;
    };
    // The button's bottom may touch the keyboard's top at 60, as 20 + 40 does, but not pass it, as
    // 40 + 30 does. Its label plays no part: the last button that fits wins, even a disabled one.
    // The check for being on the screen needs a size, so with {0, 0} the button centred at x 330
    // counts.
    const std::vector<Row> rows = {
        {"enabled", {button("Done", Rect(120, 20, 60, 40))}, {208, 248}, WatchKeyboard::DoneButton{{150, 40}, true}},
        {"disabled", {button("Done", Rect(120, 20, 60, 30), false)}, {208, 248},
         WatchKeyboard::DoneButton{{150, 35}, false}},
        {"by trait", {traitButton}, {208, 248}, WatchKeyboard::DoneButton{{150, 35}, true}},
        {"left half", {button("Cancel", Rect(10, 20, 60, 30))}, {208, 248}, std::nullopt},
        {"reaches into the keyboard", {button("Done", Rect(120, 40, 60, 30))}, {208, 248}, std::nullopt},
        {"last one wins", {button("One", Rect(120, 0, 60, 20)), button("Two", Rect(120, 20, 60, 20), false)},
         {208, 248}, WatchKeyboard::DoneButton{{150, 30}, false}},
        {"keys and text skipped",
         {button("Done", Rect(120, 0, 60, 20)), keyButton, watchNode("StaticText", "Hi", Rect(120, 20, 60, 30))},
         {208, 248}, WatchKeyboard::DoneButton{{150, 10}, true}},
        {"off screen skipped", {button("Done", Rect(120, 0, 60, 20)), button("Far", Rect(300, 20, 60, 30))},
         {208, 248}, WatchKeyboard::DoneButton{{150, 10}, true}},
        {"without a size", {button("Done", Rect(120, 0, 60, 20)), button("Far", Rect(300, 20, 60, 30))}, {0, 0},
         WatchKeyboard::DoneButton{{330, 35}, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(WatchKeyboard::doneButton(watchTree(row.nodes), keyboard, row.screen), row.done);
    }
}

TEST(WatchKeyboardTyping, TextIsTypedKeyByKeyFollowingTheLayersAndShiftAsTheyChange) {
    WatchTyping rig;
    struct Row {
        const char* what;
        ModelWatch::Behaviour behaviour;
        const char* text;
        std::vector<std::string> taps;
    };
    // `sticky` is the same watch as `plain`; its name says what the row shows, that shift stays on
    // until it is tapped again.
    ModelWatch::Behaviour plain, sticky, dropping, labelled, returning;
    dropping.dropsShift = true;
    labelled.labelledKeys = true;
    labelled.dropsShift = true;
    returning.lettersAfterPunctuation = true;
    // The keyboard is read again before each key, so the taps depend on what the last one did.
    // When shift stays on, "Hi" needs a second shift tap before "i"; when it drops, it doesn't.
    // After "." a watch that returns to the letters types "b" at once, while one that stays on 123
    // needs "more" first. The euro sign takes two steps, through 123.
    const std::vector<Row> rows = {
        {"punctuation", plain, ".", {"more", "."}},
        {"symbols via 123", plain, "\xE2\x82\xAC", {"more", "shift", "\xE2\x82\xAC"}},
        {"shift stays on", sticky, "Hi", {"shift", "h", "shift", "i"}},
        {"shift drops", dropping, "Hi", {"shift", "h", "i"}},
        {"labelled keys", labelled, "Hi 7\xE2\x80\xA2", {"shift", "h", "i", "space", "more", "7", "shift", "\xE2\x80\xA2"}},
        {"back to letters", returning, "a.b.", {"a", "more", ".", "b", "more", "."}},
        {"stays on 123", plain, "a.b7", {"a", "more", ".", "more", "b", "more", "7"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ModelWatch watch(row.behaviour);
        EXPECT_EQ(typeOn(watch, row.text), (std::pair<std::string, std::optional<std::string>>{row.text, std::nullopt}));
        EXPECT_EQ(watch.field, row.text);
        EXPECT_EQ(watch.tapped(), row.taps);
        EXPECT_FALSE(watch.submitted);
    }

    // From the symbols, a digit is one shift tap away.
    ModelWatch watch(plain);
    watch.layer = Layer::symbols;
    // Going by "more" would show the letters first and take two taps.
    typeOn(watch, "7");
    EXPECT_EQ(watch.tapped(), (std::vector<std::string>{"shift", "7"}));
}

TEST(WatchKeyboardTyping, ARealWatchIsReadFreshAndTheSimulatorFromItsKeptReading) {
    // On the real clock: the fresh read races a timer of its own.
    for (auto kind : {EngineKind::simulator, EngineKind::native}) {
        ModelWatch::Behaviour behaviour;
        behaviour.kind = kind;
        auto watch = std::make_shared<ModelWatch>(behaviour);
        WatchKeyboard::type("ok", false, false, watch->device(), watch);
        EXPECT_EQ(watch->field, "ok");
        // Three readings: one before each of the two keys and one for the check after typing. Each
        // asks for a current tree on the native engine and none does on the simulator.
        EXPECT_EQ(watch->currents, std::vector<bool>(3, kind == EngineKind::native));
    }
}

TEST(WatchKeyboardTyping, TextWithoutKeysIsRefusedBeforeAnythingReachesTheWatch) {
    WatchTyping rig;
    struct Row {
        const char* text;
        const char* list;
    };
    // Characters without a key are named once each and in code point order, with a new line in
    // words. The last row has nine of them but the list holds eight: "ü", the highest, is left
    // out.
    const std::vector<Row> rows = {
        {"caf\xC3\xA9\nx", "a new line, \"\xC3\xA9\""},
        {"`~`", "\"`\""},
        {"\xC3\xA9\xC3\xA0\xC3\xB6\xC3\xBC\xC3\xA7\xC3\xB1\xC3\xB8\xC3\xA5\xC3\xA1",
         "\"\xC3\xA0\", \"\xC3\xA1\", \"\xC3\xA5\", \"\xC3\xA7\", \"\xC3\xA9\", \"\xC3\xB1\", \"\xC3\xB6\", \"\xC3\xB8\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ModelWatch watch({});
        // Clearing and submitting are both asked for, so the checks below also show that the field
        // isn't emptied before the text is refused.
        EXPECT_EQ(watchTypingError(watch, row.text, true, true),
                  std::string("Test Watch's keyboard has no key for ") + row.list +
                      ". It types letters without accents, digits, spaces and the punctuation on its 123 and #+= "
                      "keys. Nothing was typed.");
        EXPECT_EQ(watch.screenSizeCalls, 0);
        EXPECT_TRUE(watch.tapped().empty());
    }
}

TEST(WatchKeyboardTyping, ClearingDeletesFourAtATimeUntilDoneSaysTheFieldIsEmpty) {
    WatchTyping rig;
    ModelWatch empty({});
    auto before = rig.runner.advanced();
    typeOn(empty, "a", true);
    EXPECT_EQ(empty.tapped(), std::vector<std::string>{"a"});
    // The reading, the pause after finding the field empty and the tap.
    EXPECT_EQ((rig.runner.advanced() - before).count(), 250 + 150);

    ModelWatch full({}, "abcdefg");
    // Done is looked at after every four deletes. Seven characters leave three after the first
    // round, so a second full round follows; its last delete meets an empty field and does
    // nothing, which makes eight.
    typeOn(full, "b", true);
    EXPECT_EQ(full.field, "b");
    EXPECT_EQ(full.tapped(), (std::vector<std::string>{"delete", "delete", "delete", "delete", "delete", "delete",
                                                       "delete", "delete", "b"}));

    // Clearing alone types nothing and leaves nothing to check after.
    ModelWatch onlyClear({}, "xy");
    EXPECT_EQ(typeOn(onlyClear, "", true).first, "");
    EXPECT_EQ(onlyClear.field, "");
}

TEST(WatchKeyboardTyping, ClearingFailsWhenItCannotTellOrCannotEmpty) {
    WatchTyping rig;
    ModelWatch::Behaviour noDone, noDelete, brokenDelete;
    noDone.hasDone = false;
    noDelete.hasDelete = false;
    brokenDelete.deleteWorks = false;

    ModelWatch blind(noDone, "abc");
    // Done is the only sign of an empty field, so without it no delete is tried and the old text
    // stays.
    EXPECT_EQ(watchTypingError(blind, "a", true),
              "Couldn't tell whether Test Watch's field is empty (no Done button above its keyboard).");
    EXPECT_TRUE(blind.tapped().empty());

    ModelWatch keyless(noDelete, "abc");
    // There is neither a delete key nor a keyboard view to work its place out from, so the call
    // fails before its first tap, with the same message as a delete that has no effect.
    EXPECT_EQ(watchTypingError(keyless, "a", true),
              "Couldn't empty Test Watch's field: its keyboard's delete key didn't empty it.");
    EXPECT_TRUE(keyless.tapped().empty());

    ModelWatch stuck(brokenDelete, "abc");
    EXPECT_EQ(watchTypingError(stuck, "a", true),
              "Couldn't empty Test Watch's field: its keyboard's delete key didn't empty it.");
    // The attempts are bounded: 400 deletes are 100 rounds of four, after which the call gives up
    // rather than go on for ever.
    EXPECT_EQ(stuck.tapped(), std::vector<std::string>(400, "delete"));
}

TEST(WatchKeyboardTyping, SubmittingTapsAnEnabledDone) {
    WatchTyping rig;
    ModelWatch typed({});
    // The line break in the answer stands for the submission; the field itself holds just "ok".
    EXPECT_EQ(typeOn(typed, "ok", false, true).first, "ok\n");
    EXPECT_TRUE(typed.submitted);
    EXPECT_EQ(typed.tapped().back(), "done");

    ModelWatch holding({}, "kept");
    // No text is needed to submit: what the field already held keeps Done enabled.
    EXPECT_EQ(typeOn(holding, "", false, true).first, "\n");
    EXPECT_EQ(holding.tapped(), std::vector<std::string>{"done"});

    ModelWatch empty({});
    // This watch does show a Done button, but its field is empty and the button is disabled, which
    // counts the same as none.
    EXPECT_EQ(watchTypingError(empty, "", false, true), "Typed, but found no Done button to tap on Test Watch.");
    EXPECT_FALSE(empty.submitted);

    ModelWatch::Behaviour noDone;
    noDone.hasDone = false;
    ModelWatch doneless(noDone);
    EXPECT_EQ(watchTypingError(doneless, "a", false, true), "Typed, but found no Done button to tap on Test Watch.");
    // The failure comes after the typing, so the text stays in the field.
    EXPECT_EQ(doneless.field, "a");
    // Without submitting, no Done button is no failure.
    ModelWatch quiet(noDone);
    EXPECT_EQ(typeOn(quiet, "a").first, "a");
}

TEST(WatchKeyboardTyping, AKeyboardThatDoesNotFollowTheTapsFailsWithWhatItWouldntDo) {
    WatchTyping rig;
    ModelWatch::Behaviour stuckLayer, stuckShift, deaf;
    stuckLayer.stuckLayer = true;
    stuckShift.stuckShift = true;
    deaf.ignoresCharacters = true;

    ModelWatch layers(stuckLayer);
    EXPECT_EQ(watchTypingError(layers, "a."), "Couldn't show Test Watch's 123 keys to type \".\".");
    // Three taps on the layer key, each without effect, and the call gives up. The "a" typed
    // before stays, as the layer is looked at only when a character needs it.
    EXPECT_EQ(layers.tapped(), (std::vector<std::string>{"a", "more", "more", "more"}));

    ModelWatch backFromSymbols(stuckLayer);
    backFromSymbols.layer = Layer::symbols;
    EXPECT_EQ(watchTypingError(backFromSymbols, "1"), "Couldn't show Test Watch's 123 keys to type \"1\".");
    // From the #+= keys the way to 123 is shift, so that is the key tried three times.
    EXPECT_EQ(backFromSymbols.tapped(), std::vector<std::string>(3, "shift"));

    ModelWatch shift(stuckShift);
    EXPECT_EQ(watchTypingError(shift, "aB"), "Couldn't turn Test Watch's shift key on to type \"B\".");
    EXPECT_EQ(shift.tapped(), (std::vector<std::string>{"a", "shift", "shift", "shift"}));
    ModelWatch shiftedStuck(stuckShift);
    // Shift that can't be turned off has to fail too: going on would type "B" for "b".
    shiftedStuck.shifted = true;
    EXPECT_EQ(watchTypingError(shiftedStuck, "b"), "Couldn't turn Test Watch's shift key off to type \"b\".");

    ModelWatch ignoring(deaf);
    // Each tap hit its key, so only the reading after the last one, with Done still disabled,
    // shows that nothing arrived.
    EXPECT_EQ(watchTypingError(ignoring, "hi"),
              "Test Watch's field is still empty after typing: take a screenshot to see what took the taps.");
    EXPECT_EQ(ignoring.tapped(), (std::vector<std::string>{"h", "i"}));
}

TEST(WatchKeyboardTyping, WithoutAKeyboardTheFirstReadingWaitsTwoAndAHalfSecondsAndLaterOnesOne) {
    WatchTyping rig;
    ModelWatch::Behaviour hidden;
    hidden.showsKeyboard = false;
    ModelWatch none(hidden);
    const std::string message =
        "No keyboard shows on Test Watch: tap the text field first, and pick the keyboard if it opened Scribble or "
        "dictation (Change input method). A watch types on its own keyboard: Series 7 and later, and Ultra, have one.";
    auto before = rig.runner.advanced();
    EXPECT_EQ(watchTypingError(none, "a"), message);
    EXPECT_EQ((rig.runner.advanced() - before).count(), 2600);
    // Thirteen readings in 2600 ms is one for each 200 ms: at 2400 ms the 2.5 seconds aren't over,
    // so one more wait follows, and the limit is found passed at 2600.
    EXPECT_EQ(none.currents.size(), 13u);

    // A keyboard that goes after the first character: the next reading
    // gives up after a second.
    struct Hiding : ModelWatch {
        using ModelWatch::ModelWatch;
        // The base tap() takes the lock and gives it back before this function takes it. Locking
        // first would hang, since a std::mutex can't be locked twice by one thread.
        void tap(NormalizedPoint at) override {
            ModelWatch::tap(at);
            std::lock_guard guard(lock);
            behaviour.showsKeyboard = false;
        }
    } hiding(ModelWatch::Behaviour{});
    before = rig.runner.advanced();
    EXPECT_EQ(watchTypingError(hiding, "ab"), message);
    // 150 ms go to the tap on "a" and its pause, and 1000 ms to the wait before "b", shorter than
    // at the start because a keyboard had already been seen.
    EXPECT_EQ((rig.runner.advanced() - before).count(), 150 + 1000);
    EXPECT_EQ(hiding.tapped(), std::vector<std::string>{"a"});
}

// Every key is a reading and a tap, so a long text would run past the minute
// an agent waits: the keys stop once they have taken a call's typing time,
// and the answer says how far they got and where the rest starts.
TEST(WatchKeyboardTyping, ALongTextStopsOnceItsKeysTookACallsTimeAndSaysWhereTheRestStarts) {
    WatchTyping rig;
    ModelWatch watch({});
    std::string text;
    // The letters run through the alphabet again and again, so a skipped or doubled key would show
    // when the field is compared with the start of the text.
    for (int i = 0; i < 300; ++i) text += char('a' + i % 26);
    const auto before = rig.runner.advanced();
    const auto message = watchTypingError(watch, text);
    const auto took = rig.runner.advanced() - before;
    // A tap and its pause are 150 ms: about 266 keys fit in 40 s.
    const auto typed = watch.field.size();
    EXPECT_GT(typed, 250u);
    EXPECT_LT(typed, 280u);
    EXPECT_EQ(watch.field, text.substr(0, typed));
    EXPECT_GE(took.count(), 40'000);
    // The time is looked at between keys, so the call runs past 40 s by no more than the key it is
    // on; a second leaves ample room for that.
    EXPECT_LT(took.count(), 41'000);
    // Characters are counted from 1 in the message and from 0 in the string: after 267 typed the
    // rest starts at character 268, which is `text[267]`. The excerpt holds its first 12
    // characters, so the place can be found without counting.
    EXPECT_EQ(message, "Test Watch typed " + std::to_string(typed) +
                           " of the text's 300 characters in 40 s, as long as one call types so that it answers "
                           "before the agent's request times out: a watch taps a key at a time. Type the rest, from "
                           "character " + std::to_string(typed + 1) + " (\"" + text.substr(typed, 12) +
                           "\u2026\"), in another call.");

    // A text that fits is typed whole, without a word of time.
    ModelWatch quick({});
    // 200 keys at 150 ms take 30 s, well inside the 40.
    EXPECT_EQ(typeOn(quick, text.substr(0, 200)).first, text.substr(0, 200));
    EXPECT_EQ(quick.field, text.substr(0, 200));
}

TEST(WatchKeyboardTyping, TheEnginesTapErrorEndsTheCallUnchanged) {
    WatchTyping rig;
    ModelWatch watch({});
    // The error has a code of its own, which must come through along with the message;
    // watchTypingError would reject it, so the call is caught here.
    watch.tapFailure = TolvaneError("Input isn't ready on Test Watch yet", ToolErrorCode::unsupported);
    try {
        typeOn(watch, "a");
        ADD_FAILURE() << "typed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Input isn't ready on Test Watch yet");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
    }
}

TEST(WatchKeyboardTyping, CancellationEndsTheCallAtItsNextWaitOrRead) {
    ScopedManualClock clock;
    ModelWatch::Behaviour hidden;
    hidden.showsKeyboard = false;
    auto watch = std::make_shared<ModelWatch>(hidden);
    // The typing runs as a task of its own, and the lambda holds the shared pointer, so the watch
    // lives as long as the task needs it.
    auto typing = Task<std::string>::spawn(
        [watch] { return WatchKeyboard::type("a", false, false, watch->device(), watch).first; });
    // No runner moves the clock yet, so the task stays in its wait for a keyboard. Waiting for
    // that sleeper first makes sure the cancellation meets a call that is already under way.
    ASSERT_TRUE(clock->waitForSleepers(1));
    typing.cancel();
    EXPECT_THROW(within(typing), CancellationError);
    EXPECT_TRUE(watch->tapped().empty());

    // A read that was cancelled is no reading without a keyboard.
    struct Cancelled : ModelWatch {
        using ModelWatch::ModelWatch;
        // If this error were taken for a failed reading, the call would try again until its time
        // ran out and then report that no keyboard shows.
        AccessibilityTree accessibilityTree(bool) override { throw CancellationError(); }
    };
    // Made only now, because a moving clock would have let the first call's wait run out before it
    // was cancelled.
    ManualClockRunner runner(clock.get(), std::chrono::milliseconds(50));
    Cancelled cancelled(ModelWatch::Behaviour{});
    EXPECT_THROW(typeOn(cancelled, "a"), CancellationError);
    // No time passed, so the cancellation ended the call at the first read, without another try.
    EXPECT_EQ(runner.advanced().count(), 0);
}
