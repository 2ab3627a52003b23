// Typing a saved secret on the device's own on-screen keyboard: each
// character's key found in the element tree and tapped, the shift and more
// keys switching layers, and what was tapped taken back with delete when a
// character turns out to have no key. Return is the caller's to press.
#include "handoffs/OnScreenKeys.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/TypingSecret.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"

namespace tolvane::TolvaneTools {

namespace {

using namespace std::chrono_literals;
using Node = AccessibilityTree::Node;
using Keyboard = AccessibilityTree::Keyboard;

// Follows each tap made through KeyTapper, layer keys and deletes included, so ten taps spend at
// least 1.2 s in pauses.
constexpr auto keyTapPause = 120ms;
constexpr auto keyboardAfterEject = 2500ms;
constexpr auto keyboardPoll = 250ms;
// Bounds the search for one character. After four layer taps without finding its key, the
// character counts as having none, so a keyboard that keeps switching layers can't hold the loop
// forever.
constexpr int layerTapsPerCharacter = 4;

// Thrown only once at least one character has been tapped. Part of the secret may then still stand
// in the field, so returning false, which promises that nothing stays typed, would be untrue.
constexpr const char* keyboardWentAway =
    "the on-screen keyboard went away while Tolvane tapped the keys, so it pressed no Return";
constexpr const char* noDeleteKey =
    "one character has no key on the on-screen keyboard, and Tolvane found no delete key for what it had tapped; "
    "it pressed no Return";

// Quotes that autocorrection may turn into others: never counted as keys.
const std::set<std::string>& quoteCharacters() {
    static const std::set<std::string> quotes{"'",      "\"",     "\u2018", "\u2019", "\u201C",
                                              "\u201D", "`",      "\u00B4", "\u00AB", "\u00BB"};
    return quotes;
}

// A cancelled sleep ends only the pause: the tapping goes on, so a secret isn't left half typed
// because of it.
void keyPause(std::chrono::nanoseconds duration) {
    try {
        Clock::shared()->sleep(duration);
    } catch (const CancellationError&) {
    }
}

// A reading that fails becomes none, which the callers handle like a reading without a keyboard.
std::optional<AccessibilityTree> readTree(DeviceEngine& engine) {
    try {
        return engine.accessibilityTree(true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps the keyboard together with the tree it came from, because pointOf needs that same tree to
// turn a key's position into a touch point.
std::optional<ShownKeys> keysIn(std::optional<AccessibilityTree> tree, DeviceEngine& engine) {
    if (!tree) return std::nullopt;
    auto board = keyboard(*tree, engine);
    if (!board) return std::nullopt;
    return ShownKeys{std::move(*tree), std::move(*board)};
}

bool isLetter(const std::string& character) {
    auto first = text::firstScalar(character);
    return first && text::isAlphabetic(*first);
}

// Typed without leaving the layer: a lowercase character or a number.
bool staysOnLayer(const std::string& character) {
    // "a" and "7" stay on the layer. "A" doesn't, as its lowercase form differs, and neither does
    // "-", whose upper and lower case are the same.
    auto first = text::firstScalar(character);
    if (first && text::isNumeric(*first)) return true;
    return text::lowercased(character) == character && text::uppercased(character) != character;
}

// The layer key to tap when the character has no key on this layer; none
// when no layer has it.
std::optional<std::string> layerKeyFor(const std::string& character, const Keyboard& keyboard) {
    // An empty letters list means a number or symbol layer is showing. For "#" on the letter layer
    // this gives "more"; if the next layer lacks it too, letters is empty and "shift" leads on to
    // the other symbols. A letter wanted on a symbol layer takes "more" to get back.
    if (!isLetter(character)) return keyboard.letters.empty() ? "shift" : "more";
    if (keyboard.letters.empty()) return "more";
    const auto lower = text::lowercased(character);
    // The layer has this letter in the other case, as with "A" wanted while "a" shows, so shift
    // brings it. A letter found in neither case gets no layer key, which ends the search.
    for (const auto& letter : keyboard.letters)
        if (text::lowercased(letter) == lower) return "shift";
    return std::nullopt;
}

// Taps keys of one ShownKeys reading at a time, each followed by the pause.
class KeyTapper {
public:
    KeyTapper(DeviceEngine& engine, Size size) : engine_(engine), size_(size) {}

    // Turns the key's tap point into a normalized one, allowing for how the device is turned, and
    // clamps it to the valid range. A key without a frame throws before anything is tapped.
    NormalizedPoint pointOf(const Node& key, const AccessibilityTree& tree) const {
        auto point = key.tapPoint();
        if (!point) throw TolvaneError(std::string("A key of the on-screen keyboard has no frame"));
        return tree.touchPoint(*point, engine_.orientationTurns(), size_).clamped();
    }
    void tap(NormalizedPoint point) {
        engine_.tap(point);
        keyPause(keyTapPause);
    }
    void tap(const Node& key, const AccessibilityTree& tree) { tap(pointOf(key, tree)); }

private:
    DeviceEngine& engine_;
    Size size_;
};

// Deletes the `tapped` characters typed so far; false (nothing stays typed).
bool takeBack(std::size_t tapped, const ShownKeys& shown, DeviceEngine& engine, KeyTapper& tapper) {
    // The result is false on each normal return, so tapKeys can hand it straight back as its own
    // answer.
    if (tapped == 0) return false;
    // The last taps may have switched the layer, so the delete key is looked up in a fresh
    // reading; the last known keyboard serves when that reading fails.
    const auto now = keysIn(readTree(engine), engine);
    const ShownKeys& keys = now ? *now : shown;
    auto erase = keyNamed("delete", keys.keyboard);
    if (!erase) throw TolvaneError(std::string(noDeleteKey));
    // The point is worked out once and tapped once per typed character. If the third character of
    // a secret has no key, tapped is 2 and delete is tapped twice.
    const auto point = tapper.pointOf(*erase, keys.tree);
    for (std::size_t i = 0; i < tapped; ++i) tapper.tap(point);
    return false;
}

}  // namespace

Untypable::Untypable(SavedSecretKind kind, Why why) : kind(kind), why(why) {}

namespace {
const char* untypableWhy(Untypable::Why why) {
    return why == Untypable::Why::pasted ? "it would be pasted" : "keyboard layout not known for sure";
}
}  // namespace

std::string Untypable::description(Why why) { return untypableWhy(why); }

std::string Untypable::message(const DeviceRecord& device) const {
    const std::string secret = kind == SavedSecretKind::passcode ? "passcode" : "Apple Account password";
    if (why == Why::pasted)
        return fmt::format(
            "The {} the user saved for {} has characters Tolvane can only paste, through the device's clipboard, so "
            "it typed nothing.",
            secret, device.name);
    return fmt::format(
        "Tolvane couldn't tap the {} the user saved on {}'s on-screen keyboard (a keyboard paired with the device may "
        "hide it), and doesn't know for sure which keyboard layout the device reads typed keys with, so it typed "
        "nothing: with the wrong layout, it would count as a failed try.",
        secret, device.name);
}

const char* Untypable::what() const noexcept { return untypableWhy(why); }

std::optional<AccessibilityTree::Keyboard> keyboard(const AccessibilityTree& tree, DeviceEngine& engine) {
    // The sizes that come with the reading are tried first; the engine is asked only when the tree
    // has neither, and its failure means no keyboard.
    std::optional<Size> size = tree.displaySize;
    if (!size) size = tree.applicationSize();
    if (!size) {
        try {
            size = engine.screenSize();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return tree.keyboard(*size);
}

std::optional<ShownKeys> shownKeys(DeviceEngine& engine) {
    auto tree = readTree(engine);
    // Without a reading nobody knows whether the keyboard shows, so nothing is toggled.
    if (!tree) return std::nullopt;
    if (auto shown = keysIn(std::move(tree), engine)) return shown;
    try {
        engine.toggleOnScreenKeyboard();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The keyboard takes time to appear, so the tree is read every 250 ms for up to 2.5 s, and
    // once more after the deadline for a keyboard that came during the last pause.
    const auto deadline = Clock::shared()->monotonic() + keyboardAfterEject;
    while (Clock::shared()->monotonic() < deadline) {
        if (auto shown = keysIn(readTree(engine), engine)) return shown;
        keyPause(keyboardPoll);
    }
    if (auto shown = keysIn(readTree(engine), engine)) return shown;
    Log::info(fmt::format("act for user: no on-screen keyboard on {}, even after Eject", engine.device().logTag()));
    // Toggles again to undo the first toggle, as it brought up no keyboard; a failure here changes
    // nothing in the answer.
    try {
        engine.toggleOnScreenKeyboard();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<AccessibilityTree::Node> key(const std::string& character, const AccessibilityTree::Keyboard& keyboard) {
    // A quote gets no key on any layer, so a secret that contains one makes tapKeys take back what
    // it typed and return false.
    if (quoteCharacters().count(character)) return std::nullopt;
    const Node* found = nullptr;
    for (const auto& key : keyboard.characterKeys) {
        // Labels must match exactly, so "a" doesn't serve for "A". Two keys with the same label
        // leave it unclear which one types the character, and count as no key.
        if (key.label != character) continue;
        if (found) return std::nullopt;
        found = &key;
    }
    if (!found) return std::nullopt;
    return *found;
}

std::optional<AccessibilityTree::Node> keyNamed(const std::string& name, const AccessibilityTree::Keyboard& keyboard) {
    // Identifiers are searched across the whole keyboard before any label, and a label counts only
    // on a key that has no identifier. The name must be given in lowercase, as only the key's side
    // is lowercased.
    for (const auto& key : keyboard.keys)
        if (key.identifier && !key.identifier->empty() && text::lowercased(*key.identifier) == name) return key;
    for (const auto& key : keyboard.keys)
        if ((!key.identifier || key.identifier->empty()) && key.label && text::lowercased(*key.label) == name)
            return key;
    return std::nullopt;
}

bool tapKeys(const std::string& secret, DeviceEngine& engine) {
    if (secret.empty() || engine.kind() == EngineKind::android || engine.device().isTV()) return false;
    auto shown = shownKeys(engine);
    if (!shown) return false;
    // Read before the first tap, so a failure here passes to the caller with nothing typed.
    const Size size = engine.screenSize();
    return TypingSecret::during([&] {
        KeyTapper tapper(engine, size);
        std::size_t tapped = 0;
        // Traced for "aB1" from the lowercase letters: "a" is tapped at once; "B" needs shift and
        // a new reading, then its tap and another reading; "1" needs "more" and a new reading
        // before its tap.
        for (const auto& character : text::graphemes(secret)) {
            auto found = key(character, shown->keyboard);
            for (int layerTaps = 0; !found; ++layerTaps) {
                const auto layer = layerTaps < layerTapsPerCharacter ? layerKeyFor(character, shown->keyboard)
                                                                     : std::nullopt;
                const auto layerKey = layer ? keyNamed(*layer, shown->keyboard) : std::nullopt;
                if (!layerKey) return takeBack(tapped, *shown, engine, tapper);
                tapper.tap(*layerKey, shown->tree);
                // The layer key has changed the keys, so their labels and places must be read
                // again before the next lookup.
                auto next = keysIn(readTree(engine), engine);
                if (!next) {
                    // With no character tapped yet, false is still true to its promise and the
                    // caller can try another way.
                    if (tapped == 0) return false;
                    throw TolvaneError(std::string(keyboardWentAway));
                }
                shown = std::move(next);
                found = key(character, shown->keyboard);
            }
            tapper.tap(*found, shown->tree);
            ++tapped;
            if (staysOnLayer(character)) continue;
            // Shift and the symbol layers may let go by themselves.
            auto next = keysIn(readTree(engine), engine);
            if (!next) throw TolvaneError(std::string(keyboardWentAway));
            shown = std::move(next);
        }
        return true;
    });
}

}  // namespace tolvane::TolvaneTools
