// Typing, the device pasteboard, the on-screen keyboard and the system
// gestures on a real device. Text goes out as HID key strokes of the
// device's keyboard layout; what the layout has no key for is pasted
// through the device's pasteboard with Command-V, where it stands in the
// text. Log lines never carry the text: it may be a secret.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ModifierHelpers.h"
#include "engine/PasteHelpers.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"
#include "typing/HIDButtons.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeysAndPastes.h"

namespace tolvane {

namespace {

constexpr std::uint16_t typingReturnUsage = 0x28;
constexpr std::uint16_t typingEscapeUsage = 0x29;
// The letter V on a US keyboard: the paste shortcut's key when the layout has no plain "v".
constexpr std::uint16_t typingUsV = 0x19;
constexpr std::uint32_t typingTVButtonUsage = 0x40;
constexpr double setPasteboardTimeout = 10;
constexpr double getPasteboardTimeout = 30;

}  // namespace

// ---- Keys ---------------------------------------------------------------------------

void NativeEngine::putKeys(NativeSession& session, const std::vector<std::uint16_t>& usages, bool down) {
    const bool open = session.use([&](NativeBridge::Handle handle) {
        for (const auto usage : usages) state_->bridge_.key(handle, usage, down);
    });
    // The session went away under the stroke.
    if (!open) throw CancellationError();
}

void NativeEngine::typeStroke(NativeSession& session, const HIDStroke& stroke, bool command) {
    markInput();
    playStroke(
        stroke, command,
        [&](const std::vector<std::uint16_t>& usages, bool down) { putKeys(session, usages, down); },
        [](double seconds) { pause(seconds); });
}

// ---- Text ---------------------------------------------------------------------------

void NativeEngine::type(const std::string& text) {
    auto session = readySession();
    const KeyboardLayout layout = KeyboardLayouts::shared().layout(state_->device_.udid.text());
    if (state_->device_.isTV()) {
        std::string keyless;
        for (const auto& character : text::graphemes(text))
            if (!layout.characterStrokes(character)) keyless += character;
        if (!keyless.empty()) throw keylessOnAppleTV(state_->device_.name, keyless);
    }
    // What a run pasted must not stay on the device's clipboard: the text it
    // held before the first paste comes back once the typing is done.
    bool pasted = false;
    std::optional<PasteboardContents> saved;
    typeKeysAndPastes(
        text, layout, [&](const HIDStroke& stroke) { typeStroke(*session, stroke, false); },
        [&](const std::string& run) {
            if (!std::exchange(pasted, true)) saved = savedPasteboard();
            pasteText(*session, run);
        });
    if (pasted) restorePasteboard(saved);
    requireLink();
}

std::uint16_t NativeEngine::pasteKey() const {
    return KeyboardLayouts::shared().layout(state_->device_.udid.text()).shortcutKey("v").value_or(typingUsV);
}

void NativeEngine::pasteText(NativeSession& session, const std::string& text) {
    setPasteboard(text);
    typeStroke(session, HIDStroke{pasteKey(), false, false}, true);
    checkPastePrompt(*state_->video_, text, false, screenPoints(),
                     TextRecognizer::ofDevice(state_->device_.udid.text()));
}

void NativeEngine::typeWithoutKeyboard(const std::string& text) {
    auto session = readySession();
    auto characters = text::graphemes(text);
    const std::size_t lineEnds = dropTrailingLineEnds(characters);
    std::string rest;
    for (const auto& character : characters) rest += character;
    if (!rest.empty()) {
        const auto saved = savedPasteboard();
        setPasteboard(rest);
        typeStroke(*session, HIDStroke{pasteKey(), false, false}, true);
        checkPastePrompt(*state_->video_, rest, true, screenPoints(),
                         TextRecognizer::ofDevice(state_->device_.udid.text()));
        restorePasteboard(saved);
    }
    for (std::size_t i = 0; i < lineEnds; ++i) {
        this_task::checkCancellation();
        typeStroke(*session, HIDStroke{typingReturnUsage, false, false}, false);
    }
    requireLink();
}

// ---- Pasteboard ---------------------------------------------------------------------

std::optional<PasteboardContents> NativeEngine::savedPasteboard() {
    try {
        return pasteboard();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Nothing to put back; the paste goes on.
        return std::nullopt;
    }
}

void NativeEngine::restorePasteboard(const std::optional<PasteboardContents>& saved) {
    // The earlier text comes back; an image or a pasteboard too large to
    // read can't, and stays replaced.
    if (!saved || saved->imageType || saved->tooLarge) return;
    try {
        setPasteboard(saved->text.value_or(""));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // The pasted text stays on the pasteboard.
    }
}

void NativeEngine::setPasteboard(const std::string& text) {
    refuseAppleTVClipboard();
    request({{"op", "set_pasteboard"}, {"text", text}}, setPasteboardTimeout);
}

PasteboardContents NativeEngine::pasteboard() {
    refuseAppleTVClipboard();
    const auto reply = request({{"op", "get_pasteboard"}}, getPasteboardTimeout);
    PasteboardContents contents;
    if (!reply.json.is_object()) return contents;
    if (auto text = reply.json.find("text"); text != reply.json.end() && text->is_string())
        contents.text = text->get<std::string>();
    if (auto image = reply.json.find("image"); image != reply.json.end() && image->is_string())
        contents.imageType = image->get<std::string>();
    if (auto large = reply.json.find("too_large"); large != reply.json.end() && large->is_number()) {
        // A number of any form, held to what an integer can say.
        const double amount = large->get<double>();
        contents.tooLarge = amount >= 9.2e18 ? INT64_MAX : amount <= -9.2e18 ? INT64_MIN : std::int64_t(amount);
    }
    return contents;
}

// ---- On-screen keyboard -------------------------------------------------------------

void NativeEngine::toggleOnScreenKeyboard() {
    auto session = readySession();
    // An Apple TV's keyboard goes away with Menu.
    if (state_->device_.isTV()) return press(typingEscapeUsage, 0.06);
    pressFor(*session, 0.08, [&](NativeBridge::Handle handle, bool down) {
        state_->bridge_.button(handle, HIDButtons::consumerPage, HIDButtons::keyboardToggleUsage, down);
    });
}

// ---- System gestures ----------------------------------------------------------------

void NativeEngine::perform(SystemGesture gesture) {
    using Gesture = SystemGesture;
    const std::string name(title(gesture));
    const bool onWatch = state_->device_.isWatch();
    const bool onTV = state_->device_.isTV();
    const bool iPad = state_->device_.isIPad();
    if (onWatch && (gesture == Gesture::spotlight || gesture == Gesture::dock))
        throw TolvaneError("Apple Watch has no " + name, ToolErrorCode::unsupported, false);
    if (onTV && (gesture == Gesture::notificationCenter || gesture == Gesture::spotlight || gesture == Gesture::dock))
        throw TolvaneError("Apple TV has no " + name +
                               ": go_home (the TV button), app_switcher (pressed twice) and control_center (held) work",
                           ToolErrorCode::unsupported, false);
    if (gesture == Gesture::dock)
        throw TolvaneError(iPad ? "Showing the Dock isn't possible remotely on iPadOS 27 (it ignores injected "
                                  "bottom-edge swipes). Use the Home Screen or the App Switcher instead."
                                : "The Dock gesture is iPad-only");
    auto swipeAlong = [&] {
        const auto along = path(gesture, iPad);
        swipe(along.points, along.duration, along.holdAtEnd);
    };
    switch (gesture) {
        case Gesture::goHome: return press(HardwareButton::home);
        case Gesture::appSwitcher:
            press(HardwareButton::home);
            pause(onTV ? 0.15 : 0.12);
            return press(HardwareButton::home);
        case Gesture::controlCenter:
            if (onWatch) return press(HardwareButton::lock);
            if (onTV) {
                // The TV button held opens the TV's Control Center.
                auto session = readySession();
                return pressFor(*session, 1.2, [&](NativeBridge::Handle handle, bool down) {
                    state_->bridge_.button(handle, HIDButtons::consumerPage, typingTVButtonUsage, down);
                });
            }
            return swipeAlong();
        case Gesture::notificationCenter:
        case Gesture::spotlight: return swipeAlong();
        case Gesture::dock: break;
    }
}

}  // namespace tolvane
