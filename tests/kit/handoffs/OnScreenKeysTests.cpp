/*
 * Checks how tapKeys types a secret by tapping the keys of an on-screen keyboard, and what it does
 * when a key or the keyboard is missing. The fake engine closes the loop: accessibilityTree()
 * shows the keys of the current layer, tap() turns a point back into a key, and press() changes
 * the text or the layer, so the next read can differ. Tests then compare the taps, the reads and
 * the text left behind. The later tests cover bringing up a hidden keyboard, looking up single
 * keys, and the messages for secrets that can't be typed.
 */
#include "handoffs/OnScreenKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/TypingSecret.h"
#include "foundation/TolvaneError.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "ScriptedEngine.h"

namespace tolvane {
namespace {

using Node = AccessibilityTree::Node;

// A keyboard of four layers the way iOS switches them: "shift" on the
// letters shows capitals (one capital, then back), "more" goes between
// letters and numbers, and "shift" off the letters between numbers and
// symbols. Its tree is read fresh each time; taps act on the key under them.
class OnScreenKeyboardEngine : public testing::ScriptedEngine {
public:
    enum class Layer { letters, capitals, numbers, symbols };

    explicit OnScreenKeyboardEngine(DeviceRecord record = {"00008140-000A1C2E3D4F5B6A", "Alex's iPhone"},
                                    EngineKind kind = EngineKind::native)
        : ScriptedEngine(std::move(record)), kind_(kind) {}

    Layer layer = Layer::letters;
    // Affects only what a read shows: tap() goes by keys() and still hits keys while the keyboard
    // is hidden.
    bool shown = true;        // the on-screen keyboard shows
    bool withDelete = true;   // the layers have a delete key
    bool framedKeys = true;   // keys have frames
    // Reads count from 1, as the counter goes up before this is asked.
    std::function<bool(int read)> vanishesAt;  // the keyboard is gone from this read on
    int reads = 0, ejects = 0;
    std::vector<std::string> tapped;  // labels (identifiers of control keys) in order
    std::string typed;
    std::vector<bool> tappedAsSecret;

    EngineKind kind() const override { return kind_; }
    AccessibilityTree accessibilityTree(bool) override {
        ++reads;
        // Asked before shown is looked at, so the callback can set shown and have it count for
        // this same read.
        const bool vanished = vanishesAt && vanishesAt(reads);
        const bool present = shown && !vanished;
        AccessibilityTree tree;
        Node app;
        app.type = "Application";
        app.label = "Settings";
        app.pid = 77;
        // tap() multiplies by the same 390 and 844, so the two places must change together.
        app.frame = Rect(0, 0, 390, 844);
        tree.nodes.push_back(app);
        if (present)
            for (const auto& key : keys()) tree.nodes.push_back(key);
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
        return tree;
    }
    void toggleOnScreenKeyboard() override { ++ejects; }
    void tap(NormalizedPoint point) override {
        tappedAsSecret.push_back(TypingSecret::active());
        for (const auto& key : keys()) {
            // With the second key at x 50 to 80 and y 600 to 640, its middle (65, 620) arrives as
            // 65/390 and 620/844 and is scaled back here. A key without a frame can't be hit.
            if (!key.frame || !key.frame->contains({point.x * 390, point.y * 844})) continue;
            // The layer key's label changes with the layer, so its identifier, "more", is what
            // gets recorded. Each key from keys() has a label, so the fallback can be read.
            const std::string name = key.identifier.value_or(*key.label);
            tapped.push_back(name);
            press(name);
            return;
        }
        // A miss is recorded, so it fails the comparison of taps instead of going unnoticed.
        tapped.push_back("(nothing)");
    }

    std::vector<Node> keys() const {
        std::vector<std::string> characters;
        switch (layer) {
            case Layer::letters: characters = {"a", "b", "c"}; break;
            case Layer::capitals: characters = {"A", "B", "C"}; break;
            case Layer::numbers: characters = {"1", "2", "3"}; break;
            case Layer::symbols: characters = {"#", "'", "$"}; break;
        }
        std::vector<Node> nodes;
        auto add = [&](std::string label, std::optional<std::string> identifier) {
            Node key;
            key.type = "Key";
            key.label = std::move(label);
            key.identifier = std::move(identifier);
            // Keys sit side by side, 30 wide with gaps of 10: the first starts at x 10, the second
            // at 50, the third at 90.
            if (framedKeys) key.frame = Rect(10 + 40.0 * static_cast<double>(nodes.size()), 600, 30, 40);
            nodes.push_back(std::move(key));
        };
        for (const auto& c : characters) add(c, std::nullopt);
        add("shift", std::string("shift"));
        add(layer == Layer::letters || layer == Layer::capitals ? "numbers" : "letters", std::string("more"));
        if (withDelete) add("delete", std::string("delete"));
        add("Next keyboard", std::nullopt);
        return nodes;
    }

private:
    void press(const std::string& name) {
        if (name == "shift") {
            layer = layer == Layer::letters    ? Layer::capitals
                    : layer == Layer::capitals ? Layer::letters
                    : layer == Layer::numbers  ? Layer::symbols
                                               : Layer::numbers;
        } else if (name == "more") {
            layer = layer == Layer::letters || layer == Layer::capitals ? Layer::numbers : Layer::letters;
        } else if (name == "delete") {
            // pop_back removes one byte, which is a whole character here because the layers hold
            // only ASCII ones.
            if (!typed.empty()) typed.pop_back();
        } else if (name != "Next keyboard") {
            typed += name;
            // One capital, then lowercase again: two capitals in a row need shift twice.
            if (layer == Layer::capitals) layer = Layer::letters;
        }
    }

    EngineKind kind_;
};

TEST(OnScreenKeysTyping, FindsEachCharacterSwitchingLayersAndRereadsOnlyWhereALayerMayChange) {
    struct Case {
        std::string secret;
        std::vector<std::string> taps;
        int reads;  // the first read included
    };
    // Reads for "aBc": the first, one after shift, and one after B, since the capital drops the
    // layer back to letters. "ab12" needs just one more read, after the layer key, because plain
    // letters and digits leave the layer as it is.
    const Case cases[] = {
        {"cab", {"c", "a", "b"}, 1},
        {"ab12", {"a", "b", "more", "1", "2"}, 2},
        {"aBc", {"a", "shift", "B", "c"}, 3},
        {"a#1", {"a", "more", "shift", "#", "shift", "1"}, 5},
        {"1a", {"more", "1", "more", "a"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        testing::ScopedManualClock clock;
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(10));
        OnScreenKeyboardEngine engine;
        ASSERT_TRUE(TolvaneTools::tapKeys(c.secret, engine));
        EXPECT_EQ(engine.tapped, c.taps);
        EXPECT_EQ(engine.typed, c.secret);
        EXPECT_EQ(engine.reads, c.reads);
        // Layer and shift taps have to run with the secret flag on as well, not just the
        // characters.
        EXPECT_EQ(engine.tappedAsSecret, std::vector<bool>(c.taps.size(), true));
        // Each tap takes 120 ms of manual time, layer taps included: "aBc" makes four taps, so 480
        // ms.
        EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(120 * static_cast<long long>(c.taps.size())));
        EXPECT_FALSE(TypingSecret::active());
    }
}

TEST(OnScreenKeysTyping, ACharacterWithoutAKeyTakesBackWhatWasTapped) {
    struct Case {
        std::string secret;
        std::vector<std::string> taps;
    };
    // For the euro sign the layers go numbers, symbols, numbers, symbols before the search gives
    // up. Deletes match the characters typed, not the taps: "ab€" makes six taps and takes back
    // two characters, from the symbols layer, which has a delete key as well.
    const Case cases[] = {
        // A letter the layer doesn't show in either case: no layer tap.
        {"abΩ", {"a", "b", "delete", "delete"}},
        // A symbol no layer has: four layer taps, then back.
        {"ab€", {"a", "b", "more", "shift", "shift", "shift", "delete", "delete"}},
        // Quotes never count as keys, even where a layer shows one.
        {"a'", {"a", "more", "shift", "shift", "shift", "delete"}},
        // Nothing tapped yet: nothing to take back.
        {"Ωa", {}},
        {"€a", {"more", "shift", "shift", "shift"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        testing::ScopedManualClock clock;
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(10));
        OnScreenKeyboardEngine engine;
        EXPECT_FALSE(TolvaneTools::tapKeys(c.secret, engine));
        EXPECT_EQ(engine.tapped, c.taps);
        EXPECT_EQ(engine.typed, "");
    }
}

TEST(OnScreenKeysTyping, FailsWhereTappedCharactersCantBeTakenBackOrTheKeyboardGoes) {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(10));
    struct Case {
        const char* what;
        std::string secret;
        std::function<void(OnScreenKeyboardEngine&)> set;
        std::optional<std::string> error;  // none: answers false
    };
    // Typed text that can't be taken back makes the difference: "a1" has typed its letter when
    // read 2 finds no keyboard, while "1a" has only tapped a layer key and answers false. For "aB"
    // read 3 is the one after the capital, made even though no character follows. Missing frames
    // are an error although nothing was tapped.
    const Case cases[] = {
        {"no delete key", "aΩ", [](OnScreenKeyboardEngine& e) { e.withDelete = false; },
         "one character has no key on the on-screen keyboard, and Tolvane found no delete key for what it had "
         "tapped; it pressed no Return"},
        {"gone after a capital", "aB", [](OnScreenKeyboardEngine& e) { e.vanishesAt = [](int read) { return read >= 3; }; },
         "the on-screen keyboard went away while Tolvane tapped the keys, so it pressed no Return"},
        {"gone after a layer tap, with a character typed", "a1",
         [](OnScreenKeyboardEngine& e) { e.vanishesAt = [](int read) { return read >= 2; }; },
         "the on-screen keyboard went away while Tolvane tapped the keys, so it pressed no Return"},
        {"gone after a layer tap, nothing typed", "1a",
         [](OnScreenKeyboardEngine& e) { e.vanishesAt = [](int read) { return read >= 2; }; }, std::nullopt},
        {"keys without frames", "a", [](OnScreenKeyboardEngine& e) { e.framedKeys = false; },
         "A key of the on-screen keyboard has no frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OnScreenKeyboardEngine engine;
        c.set(engine);
        if (!c.error) {
            EXPECT_FALSE(TolvaneTools::tapKeys(c.secret, engine));
            continue;
        }
        try {
            TolvaneTools::tapKeys(c.secret, engine);
            ADD_FAILURE() << "no error";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), *c.error);
            EXPECT_EQ(error.localizedMessage(), *c.error);
            EXPECT_FALSE(error.code());
            EXPECT_FALSE(error.inputSent());
        }
        // The flag has to go off when tapKeys leaves by an exception, too.
        EXPECT_FALSE(TypingSecret::active());
    }
}

TEST(OnScreenKeysTyping, TouchesNothingForAnEmptySecretAnAndroidDeviceOrATV) {
    DeviceRecord tv("00008110-000A1C2E3D4F5B6A", "Den");
    // The engine kind stays native here; the device class is what marks it as a TV.
    tv.deviceClass = "AppleTV";
    OnScreenKeyboardEngine empty, android({"emulator-5554", "Pixel"}, EngineKind::android), television(tv);
    EXPECT_FALSE(TolvaneTools::tapKeys("", empty));
    EXPECT_FALSE(TolvaneTools::tapKeys("abc", android));
    EXPECT_FALSE(TolvaneTools::tapKeys("abc", television));
    for (auto* engine : {&empty, &android, &television}) {
        // No read at all: these cases are turned away before the tree is fetched.
        EXPECT_EQ(engine->reads, 0);
        EXPECT_TRUE(engine->tapped.empty());
    }
}

TEST(OnScreenKeysShown, EjectBringsUpAHiddenKeyboardAndIsSentBackWhenItNeverComes) {
    testing::ScopedManualClock clock;
    {
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(250));
        OnScreenKeyboardEngine engine;
        engine.shown = false;
        // Read 4 sets shown before the engine looks at it, so that read already has the keys.
        engine.vanishesAt = [&engine](int read) {
            if (read == 4) engine.shown = true;  // comes up on the fourth read
            return false;
        };
        auto keys = TolvaneTools::shownKeys(engine);
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->keyboard.letters, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(engine.ejects, 1);
        EXPECT_EQ(engine.reads, 4);
    }
    {
        testing::LoggedLines info('I');
        testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(250));
        OnScreenKeyboardEngine engine;
        engine.shown = false;
        EXPECT_FALSE(TolvaneTools::tapKeys("abc", engine));
        // One Eject to bring the keyboard up and one to undo it when none came.
        EXPECT_EQ(engine.ejects, 2);
        // The first read, every 0.25 s for 2.5 s, and one more.
        EXPECT_EQ(engine.reads, 1 + 10 + 1);
        // Ten waits of 250 ms make the 2500, so the twelfth read adds none. The count is this
        // runner's own, though the clock is shared with the block above.
        EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(2500));
        EXPECT_EQ(info.lines(), std::vector<std::string>{"act for user: no on-screen keyboard on " +
                                                         engine.device().logTag() + ", even after Eject"});
        EXPECT_TRUE(engine.tapped.empty());
    }
}

TEST(OnScreenKeysFinding, CharacterKeysMustBeOneExactMatchAndNamedKeysPreferIdentifiers) {
    AccessibilityTree::Keyboard keyboard;
    auto key = [](std::string label, std::optional<std::string> identifier = std::nullopt) {
        Node node;
        node.type = "Key";
        node.label = std::move(label);
        node.identifier = std::move(identifier);
        return node;
    };
    keyboard.characterKeys = {key("a"), key("x"), key("x"), key("\"")};
    // Two keys answer to "delete", one by label and one by identifier, and the identifier wins
    // though it comes second. Letter case is ignored here, unlike for character keys. The last key
    // is labelled "more", but it has another identifier, so its label no longer counts.
    keyboard.keys = {key("Delete"), key("⌫", std::string("Delete")), key("SHIFT"), key("more", std::string("emoji"))};
    EXPECT_EQ(TolvaneTools::key("a", keyboard)->label, "a");
    EXPECT_FALSE(TolvaneTools::key("A", keyboard));
    EXPECT_FALSE(TolvaneTools::key("x", keyboard));   // two keys say x
    EXPECT_FALSE(TolvaneTools::key("\"", keyboard));  // a quote
    EXPECT_EQ(TolvaneTools::keyNamed("delete", keyboard)->label, "⌫");
    EXPECT_EQ(TolvaneTools::keyNamed("shift", keyboard)->label, "SHIFT");
    EXPECT_FALSE(TolvaneTools::keyNamed("more", keyboard));  // its label belongs to a key named otherwise
}

TEST(OnScreenKeysUntypable, SaysWhyForEachSecret) {
    const DeviceRecord device("00008140-000A1C2E3D4F5B6A", "Alex's iPhone");
    using Untypable = TolvaneTools::Untypable;
    // The reason comes in two forms: message() is the full sentence with the device and the kind
    // of secret, while description() and what() give the short reason without either.
    EXPECT_EQ(Untypable(SavedSecretKind::passcode, Untypable::Why::pasted).message(device),
              "The passcode the user saved for Alex's iPhone has characters Tolvane can only paste, through the "
              "device's clipboard, so it typed nothing.");
    EXPECT_EQ(Untypable(SavedSecretKind::appleAccount, Untypable::Why::layoutUnsure).message(device),
              "Tolvane couldn't tap the Apple Account password the user saved on Alex's iPhone's on-screen keyboard (a "
              "keyboard paired with the device may hide it), and doesn't know for sure which keyboard layout the "
              "device reads typed keys with, so it typed nothing: with the wrong layout, it would count as a failed "
              "try.");
    EXPECT_EQ(Untypable::description(Untypable::Why::pasted), "it would be pasted");
    EXPECT_EQ(Untypable::description(Untypable::Why::layoutUnsure), "keyboard layout not known for sure");
    EXPECT_STREQ(Untypable(SavedSecretKind::passcode, Untypable::Why::layoutUnsure).what(),
                 "keyboard layout not known for sure");
}

}  // namespace
}  // namespace tolvane
