/*
 * Refuses a text that is too long for one call, in two stages: requireTypeableLength counts
 * characters and needs no engine, while requireTypeableInTime estimates how long the given device
 * would take over its keys and pastes. Both refuse by throwing a TolvaneError that says nothing
 * was typed, so they have to run before the first key is sent. Their messages end with the advice
 * from pasteInstead, which depends on the device. typingLimitsDescription puts the limits into
 * prose from the same constants and pace functions, so its figures follow when a limit changes.
 */
#include "typingtools/TypingLimits.h"

#include <cmath>
#include <exception>

#include "androidengine/AndroidEngine.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "toolbase/ToolDevices.h"
#include "typing/KeyboardLayout.h"
#include "typing/KeyboardLayouts.h"
#include "typing/TypingPace.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane::TolvaneTools {

namespace {

// Rounds up, so 90.2 reads as "91" and a time just over a whole-second limit is never reported as
// equal to it.
std::string wholeSeconds(double seconds) { return std::to_string(std::int64_t(std::ceil(seconds))); }

// A paste round as a person reads it: to a tenth of a second, a whole one
// without its ".0".
std::string roundSeconds(double seconds) {
    // With one decimal, 2.0 loses its ending and reads "2", while 1.5 stays "1.5".
    auto text = formatFixed(seconds, 1);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

// The Apple families that type with keys at the engines' pace, with the
// paste round of each; a watch taps its own keyboard (and stops once a
// call's time is spent).
std::optional<PasteFamily> keyTyping(const DeviceRecord& device, const DeviceEngine& engine) {
    // Tested before the engine kinds, so a watch gets no paste family whichever engine drives it.
    if (device.isWatch()) return std::nullopt;
    if (engine.kind() == EngineKind::simulator) return PasteFamily::simulator;
    if (engine.kind() == EngineKind::native) return PasteFamily::device;
    return std::nullopt;
}

}  // namespace

std::string pasteInstead(const DeviceRecord* device) {
    if (device && device->isTV()) return "tvOS has no clipboard to paste it through: type it in parts.";
    if (device && device->isWatch()) return "A watch has no clipboard to paste it through: type it in parts.";
    std::string key;
    // The null case has to come first, because the next branch dereferences the device.
    if (!device) key = "press_key v with modifiers [command] on an Apple device, [control] on Android";
    else if (device->isAndroid()) key = "press_key v with modifiers [control]";
    else key = "press_key v with modifiers [command]";
    return "Put it on the device's clipboard with set_clipboard and paste it into the field (" + key +
           "), or type it in parts.";
}

void requireTypeableLength(const std::string& text, const std::string& tool,
                           const std::optional<std::string>& deviceArgument, AgentHost& host) {
    // size() counts bytes, and a character takes at least one, so a text of at most 2,000 bytes
    // passes without being split into characters.
    if (text.size() <= typeTextCharacterLimit) return;
    // A prefix as long as the whole text means the limit cut nothing off: 1,500 two-byte letters
    // are 3,000 bytes and still pass.
    if (text::prefixGraphemes(text, typeTextCharacterLimit).size() == text.size()) return;
    // The device is looked up only once the refusal is certain, and only to word the advice; a
    // failed lookup must not replace the refusal.
    const auto meant = [&]() -> std::optional<DeviceRecord> {
        try {
            return device(deviceArgument, false, host);
        } catch (const CancellationError&) {
            // A cancelled call has to end as cancelled, not as a refusal about length.
            throw;
        } catch (const std::exception&) {
            // The refusal names both families' keys.
            return std::nullopt;
        }
    }();
    throw TolvaneError("Nothing was typed: " + tool + " types at most " + std::to_string(typeTextCharacterLimit) +
                       " characters in one call, and this text is longer. " +
                       pasteInstead(meant ? &*meant : nullptr));
}

void requireTypeableInTime(const std::string& text, const std::string& tool, const DeviceRecord& device,
                           const DeviceEngine& engine) {
    TypingTime time;
    // Android engines bring their own estimate; for the Apple families the strokes depend on the
    // keyboard layout held for this device. With neither, the time keeps its default value.
    if (const auto* android = dynamic_cast<const AndroidEngine*>(&engine))
        time = android->keyTypingTime(text);
    else if (const auto family = keyTyping(device, engine))
        time = typingTime(text, KeyboardLayouts::shared().layout(device.udid.text()), *family);
    // A text that takes exactly the budget is still typed.
    if (time.seconds() <= typingBudgetSeconds) return;
    std::string what = std::to_string(time.strokes) + " keystrokes";
    if (time.pasteRounds)
        what += " and " + std::to_string(time.pasteRounds) + " pastes of " + roundSeconds(time.eachPasteSeconds) +
                " s for characters no key types";
    throw TolvaneError("Nothing was typed: " + device.name + " would take about " + wholeSeconds(time.seconds()) +
                       " s to type this text (" + what + "), and one " + tool + " call types what takes at most " +
                       wholeSeconds(typingBudgetSeconds) +
                       " s, so that it answers before the agent's request times out. " + pasteInstead(&device));
}

std::string typingLimitsDescription() {
    // No device is known here, so the counts assume the US layout; requireTypeableInTime uses the
    // device's own, and its result can differ from these figures.
    const auto& us = KeyboardLayout::us();
    return "at most " + std::to_string(typeTextCharacterLimit) +
           " characters a call, and on an iPhone, iPad, Apple TV or their simulators what its keys type in " +
           wholeSeconds(typingBudgetSeconds) + " s: " + std::to_string(charactersWithinBudget("a", us)) +
           " lower-case letters or digits, " + std::to_string(charactersWithinBudget("A", us)) + " capitals or " +
           std::to_string(charactersWithinBudget("\u00E9", us)) +
           " accented letters such as \u00E9, and each run of characters no key types (emoji, other scripts) is "
           "pasted, " +
           roundSeconds(pasteRoundSeconds(PasteFamily::simulator)) + " s a run on a simulator and " +
           roundSeconds(pasteRoundSeconds(PasteFamily::device)) +
           " s on an iPhone or iPad; on Android before 7.0, where each character is a key, " +
           std::to_string(AndroidEngine::keysWithin(typingBudgetSeconds)) + " characters; on a watch what it taps in " +
           wholeSeconds(typingBudgetSeconds) + " s";
}

}  // namespace tolvane::TolvaneTools
