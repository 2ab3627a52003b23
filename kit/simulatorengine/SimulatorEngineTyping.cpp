// Typing: Mac keys as HID usages, text as the key strokes of a keyboard
// layout with what the keys can't type pasted through the clipboard, and
// the keyboard route an iPhone or iPad types with.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/ModifierHelpers.h"
#include "engine/PasteHelpers.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorPreferences.h"
#include "simulatorengine/SimulatorEngine.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeysAndPastes.h"

namespace tolvane {

namespace {

// How old a keyboard read may be for the paste and composed-text paths.
constexpr double routeReuse = 5;
// HID keyboard usage of Return. Usages name positions of keys, not characters, so a layout decides
// what most of them type.
constexpr std::uint16_t returnUsage = 40;
// The key that is V on a US keyboard, used for Command-V when no layout gives a key for it.
constexpr std::uint16_t usV = 25;
// The HID modifier usages run from left Control at 224 to right Command at 231, both ends
// included.
constexpr std::uint16_t firstModifier = 224;
constexpr std::uint16_t lastModifier = 231;

// Keys that type the same on every layout: Return, Tab and Space.
bool typesOnEveryLayout(const std::string& character) { return KeyboardLayout::fixedKey(character).has_value(); }

// The log's words for a route.
std::string routeDescription(const std::optional<KeyboardRoute>& route) {
    // The words also serve as a comparison: keyboardRoute logs a route when its description
    // differs from the last one.
    if (!route) return "the keyboards aren't known";
    if (const auto* free = route->free())
        return "pasted (the " + free->keyboard + " keyboard doesn't type a text as its keys say)";
    // A route without free() must have keys(), or this dereference is undefined.
    const auto& keys = *route->keys();
    std::string description = "keys of the " + keys.layout.id() + " layout";
    if (!keys.sure) description += " (the current keyboard's; others may read them another way)";
    return description;
}

}  // namespace

// ---- Keys ---------------------------------------------------------------------------

void SimulatorEngine::key(const KeyInput& input) {
    // Mac keys without a HID usage are dropped silently, both their press and their release.
    const auto usage = HIDKeyMap::usageForMacKeyCode(input.keyCode);
    if (!usage) return;
    noteInput();
    sendKey(*usage, input.isDown);
}

void SimulatorEngine::sendKey(std::uint16_t usage, bool down) {
    sendInput(SimulatorHIDEvent{SimulatorHIDEvent::Keyboard{usage, down}});
}

void SimulatorEngine::press(const HIDStroke& stroke, bool command) {
    noteInput();
    playStroke(
        stroke, command,
        [&](const std::vector<std::uint16_t>& usages, bool down) {
            for (const auto usage : usages) sendKey(usage, down);
        },
        [](double seconds) { sleep(seconds); });
}

// Sends a key-up for all eight modifiers, held or not. Typing calls this first, because a Shift or
// Command still down from live input would change what the strokes mean.
void SimulatorEngine::releaseModifiers() {
    if (!status().inputReady) return;
    for (std::uint16_t usage = firstModifier; usage <= lastModifier; ++usage) sendKey(usage, false);
}

// ---- Text ---------------------------------------------------------------------------

void SimulatorEngine::type(const std::string& text) {
    requireInput();
    switch (platform_) {
        case SimulatorPlatform::iOS: {
            const auto characters = text::graphemes(text);
            // A text of nothing but Return, Tab and Space, or an empty one, needs no keyboard read
            // and goes on to the US layout below.
            if (std::all_of(characters.begin(), characters.end(), typesOnEveryLayout)) break;
            // An age of 0 forces a fresh read, since the device's keyboard may have changed since
            // the last text.
            const auto route = keyboardRoute(0);
            if (!route) return type(text, KeyboardLayouts::shared().layout(device_.udid.text()));
            if (route->free()) return typeWithoutKeyboard(text);
            return type(text, route->keys()->layout);
        }
        case SimulatorPlatform::tvOS: {
            // All characters are checked before the first key is sent, so the error can name every
            // one that fails and no half of the text is typed.
            std::string untypable;
            for (const auto& character : text::graphemes(text))
                if (!HIDKeyMap::strokesFor(character)) untypable += character;
            if (!untypable.empty()) throw keylessOnAppleTV(device_.name, untypable);
            break;
        }
        case SimulatorPlatform::watchOS:
        case SimulatorPlatform::visionOS: break;
    }
    type(text, KeyboardLayout::us());
}

void SimulatorEngine::type(const std::string& text, const KeyboardLayout& layout) {
    requireInput();
    releaseModifiers();
    // Strokes go to press, and runs without keys are pasted. The layout goes along with the paste,
    // which saves it a keyboard read to find the V key.
    typeKeysAndPastes(
        text, layout, [&](const HIDStroke& stroke) { press(stroke, false); },
        [&](const std::string& run) { pasteKeepingClipboard(run, true, layout); });
}

void SimulatorEngine::typeWithoutKeyboard(const std::string& text) {
    requireInput();
    releaseModifiers();
    auto characters = text::graphemes(text);
    // Line ends at the close of the text are pressed as Return rather than pasted: "hello" with
    // two line ends pastes "hello" and presses Return twice. Line breaks inside the text stay in
    // the paste.
    const std::size_t lineBreaks = dropTrailingLineEnds(characters);
    std::string rest;
    for (const auto& character : characters) rest += character;
    if (!rest.empty()) pasteKeepingClipboard(rest);
    for (std::size_t i = 0; i < lineBreaks; ++i) {
        this_task::checkCancellation();
        press(HIDStroke{returnUsage, false, false}, false);
    }
}

// Types a finished piece of text by keys if the layout has strokes for all of it, and otherwise
// pastes it whole. An unknown route counts as the US layout.
void SimulatorEngine::typeComposedText(const std::string& text) {
    requireInput();
    if (text.empty()) return;
    releaseModifiers();
    const auto route = keyboardRoute(routeReuse);
    if (route && route->free()) return pasteKeepingClipboard(text);
    const KeyboardLayout& layout = route ? route->keys()->layout : KeyboardLayout::us();
    // Worked out for the whole text before the first press, so it isn't typed in part and then
    // pasted.
    const auto strokes = layout.strokes(text);
    if (!strokes) return pasteKeepingClipboard(text);
    for (const auto& stroke : *strokes) {
        this_task::checkCancellation();
        press(stroke, false);
    }
}

// ---- Keyboard routes ----------------------------------------------------------------

std::optional<KeyboardRoute> SimulatorEngine::keyboardRoute() { return keyboardRoute(0); }

std::optional<KeyboardRoute> SimulatorEngine::keyboardRoute(double maxAge) {
    if (platform_ != SimulatorPlatform::iOS) return std::nullopt;
    const auto cached = lock_.around([&] { return routeRead_; });
    // With a maxAge of 5, a read from 3 seconds ago is used again and one from 6 seconds ago
    // isn't. A failed read is stored too, so it also counts as an answer for that time.
    if (maxAge > 0 && cached && hostMediaTime() - cached->at < maxAge) return cached->route;

    // Read without holding the lock, so other users of the state don't wait for it. If two reads
    // overlap, the one stored last stays.
    const auto route = [&]() -> std::optional<KeyboardRoute> {
        try {
            return routeOf(readDeviceKeyboards(device_.udid.text()));
        } catch (const std::exception& error) {
            Log::info(tag() + " keyboards not read: " + displayDescription(error));
            return std::nullopt;
        }
    }();
    const auto described = routeDescription(route);
    if (described != routeDescription(cached ? cached->route : std::nullopt))
        Log::info(tag() + " typing: " + described);
    const double now = hostMediaTime();
    lock_.around([&] { routeRead_ = RouteRead{route, now}; });
    return route;
}

// ---- Pasting ------------------------------------------------------------------------

void SimulatorEngine::paste(const std::string& text, bool checkPrompt, const std::optional<KeyboardLayout>& layout) {
    requireClipboard();
    // The text has to be on the device's clipboard before Command-V is pressed, or the earlier
    // content would be pasted.
    Simctl::setPasteboard(device_.udid.text(), text);
    allowPasting();

    // Command-V goes by the key that types V in the layout, which isn't the US one everywhere: on
    // Dvorak it sits at the US full stop.
    std::optional<std::uint16_t> vKey;
    if (layout) {
        vKey = layout->shortcutKey("v");
    } else {
        const auto route = keyboardRoute(routeReuse);
        if (route && route->keys()) vKey = route->keys()->layout.shortcutKey("v");
    }
    const HIDStroke commandV{vKey.value_or(usV), false, false};

    double start = hostMediaTime();
    const auto pressedAt = Clock::shared()->now();
    press(commandV, true);
    // If a refused paste was granted, the first Command-V had no effect, so it is pressed again
    // and the wait below counts from the second press.
    if (grantRefusedPastes(pressedAt)) {
        start = hostMediaTime();
        press(commandV, true);
    }
    if (checkPrompt)
        checkPastePrompt(*video_, text, false, screenPointSize(),
                         TextRecognizer::ofDevice(device_.udid.text()));
    // Waits for what is left of the time: had the field been 1 s and 0.3 s gone by, 0.7 s. If the
    // prompt check took longer, the value is negative and sleep returns at once.
    sleep(keyboardBackAfterPaste_ - (hostMediaTime() - start));
}

void SimulatorEngine::pasteKeepingClipboard(const std::string& text, bool checkPrompt,
                                            const std::optional<KeyboardLayout>& layout) {
    requireClipboard();
    // A record here means an earlier paste hasn't given the clipboard back yet. Taking it makes
    // this call responsible for that text.
    auto before = lock_.around([&] { return std::exchange(clipboardBefore_, std::nullopt); });
    // What typing pasted must not stay on the clipboard (it may be a
    // password): the earlier text comes back, and a clipboard that was empty,
    // or couldn't be read, is emptied.
    std::string giveBack;
    if (before) {
        // Cancelled and then waited for, so the old restore can't write over the text about to be
        // pasted. The clipboard isn't read in this case: it may still hold the last pasted text,
        // and the record has the one from before.
        before->restore.cancel();
        before->restore.wait();
        giveBack = std::move(before->text);
    } else {
        try {
            giveBack = Simctl::pasteboard(device_.udid.text());
        } catch (const std::exception&) {
            // Emptied afterwards.
        }
    }
    try {
        paste(text, checkPrompt, layout);
    } catch (...) {
        // A paste that fails may already have set the clipboard, so the earlier text is given back
        // on this way out too.
        giveBackLater(std::move(giveBack));
        throw;
    }
    giveBackLater(std::move(giveBack));
}

void SimulatorEngine::giveBackLater(std::string text) {
    const auto id = Uuid::random();
    // Weak, so a restore that is still waiting doesn't keep the engine alive.
    std::weak_ptr<SimulatorEngine> engine = weak_from_this();
    // Recorded under the lock it takes to clear the record, so even a
    // restore that ends at once finds its own record.
    lock_.around([&] {
        // The task captures its own copy of the text, which is why the original can be moved into
        // the record afterwards. The record's copy is for a paste that comes before the restore.
        auto restore = Task<>::spawn(
            [engine, text, id, delay = clipboardRestoreDelay_] { restorePasteboard(engine, text, id, delay); },
            "tolvane.clipboard-restore");
        clipboardBefore_ = ClipboardBefore{std::move(text), id, std::move(restore)};
    });
}

}  // namespace tolvane
