// Typing on a real iPhone, iPad or Apple TV. The device turns HID keys into
// characters through a hardware keyboard layout that nothing reports, so the
// text goes out with the keys of the layout learned for the device, the
// field is read back, and a wrong result is corrected: by learning the
// layout the keys really came out in and typing again, or by deleting what
// the keys typed and pasting the text. Log lines say how many characters,
// never which: the text may be a secret.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/KeyboardChecks.h"
#include "typingtools/KeyPresses.h"
#include "typingtools/TextScripts.h"
#include "typingtools/TypedField.h"
#include "typingtools/TypeIntoField.h"
#include "typingtools/TypingRepairs.h"

namespace tolvane::TolvaneTools {

namespace {

// How long a reading before typing may take, in seconds.
constexpr double realDeviceReadingWait = 3;
// Learning restarts from the newest observation alone when the older ones
// disagree with it, so it can propose layouts in turn: after this many
// retypes the text is pasted instead.
constexpr int realDeviceMostRetypes = 2;

std::string realDeviceLogPrefix(const DeviceRecord& device) { return "[" + device.logTag() + "] typing: "; }

std::int64_t realDeviceCharacters(const std::string& text) { return std::int64_t(text::graphemeCount(text)); }

// The field's text before the keys: the text of the node's counterpart in
// the reading taken before typing, empty when it isn't there.
std::string realDeviceFieldBefore(const AccessibilityTree& reading, const AccessibilityTree::Node& node) {
    const auto before = reading.counterpart(node, false);
    return before ? fieldText(*before) : std::string();
}

// Some catalogue layout would have typed what the field shows with these
// strokes.
bool someCandidateExplains(const std::string& added, const std::vector<HIDStroke>& strokes) {
    const auto& candidates = KeyboardLayout::candidates();
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const KeyboardLayout& layout) { return layout.explains(added, strokes); });
}

// Empties the field with Command and the key that selects all there, then
// Delete; nothing is sent for a text field that is empty already.
void emptyRealDeviceField(const std::optional<AccessibilityTree::Node>& field, const AccessibilityTree& reading,
                          const std::shared_ptr<DeviceEngine>& engine) {
    const auto found = typedField(field, reading);
    if (found && textInputTypes().count(found->type) && fieldText(*found).empty()) return;
    const auto usage = selectAllKey(found, reading, std::nullopt, false, std::nullopt, engine);
    const auto key = usage ? HIDKeyMap::macKeyCodeForUsage(*usage) : std::nullopt;
    pressKey(key.value_or(usAKeyCode), {commandKeyCode}, 1, *engine);
    pressKey(deleteKeyCode, {}, 1, *engine);
}

}  // namespace

TypingResult typeOnRealDevice(const std::string& text, bool clear, bool submit,
                              const std::optional<AccessibilityTree::Node>& field,
                              const std::optional<std::string>& into, const DeviceRecord& device,
                              const std::shared_ptr<DeviceEngine>& engine) {
    auto first = awaitTreeRead(engine, realDeviceReadingWait);
    if (first.kind == TreeRead::Kind::late) {
        auto sent = typeText(text, clear, submit, engine);
        return {std::move(sent), "Not checked: " + device.name + " was still describing its screen after 3 s, so " +
                                     "Tolvane couldn't see which keyboard was up or read the field back. Take a "
                                     "screenshot to check the field."};
    }
    if (first.kind == TreeRead::Kind::unavailable || !first.reading)
        return {typeText(text, clear, submit, engine), std::nullopt};
    AccessibilityTree reading = std::move(*first.reading);

    std::optional<std::string> switchNote;
    if (auto switched = switchToLatinKeyboard(text, reading, engine, device)) {
        reading = std::move(switched->first);
        switchNote = std::move(switched->second);
    }

    auto& memory = KeyboardLayouts::shared();
    const std::string& udid = device.udid.text();  // the layouts are kept by it
    const KeyboardLayout start = memory.layout(udid);
    if (clear) emptyRealDeviceField(field, reading, engine);

    // Emptying may have taught the memory a layout.
    KeyboardLayout typing = memory.layout(udid);
    engine->type(text);
    TypedField verdict = readTypedField(text, field, reading, engine);

    // Learning the layout the keys came out in, and typing again with it.
    bool typedAgain = false;
    for (int retypes = 0;; ++retypes) {
        const auto* shown = verdict.shows();
        if (!shown || maskedLength(shown->text)) break;
        const auto strokes = typing.strokes(text);
        if (!strokes) break;
        const auto added = addedText(shown->text, realDeviceFieldBefore(reading, shown->node), clear);
        if (shown->ok && (typing.explains(added, *strokes) || !someCandidateExplains(added, *strokes))) {
            memory.note(*strokes, added, udid);
            break;
        }
        if (added.empty() || retypes == realDeviceMostRetypes) break;
        const auto learned = memory.learn(*strokes, added, udid);
        if (!learned) break;
        Log::info(realDeviceLogPrefix(device) + typing.id() + "'s keys typed what " + learned->id() +
                  "'s do (the device's hardware keyboard layout): typing again with " + learned->id() + "'s");
        const AccessibilityTree::Node showed = shown->node;
        pressKey(deleteKeyCode, {}, realDeviceCharacters(added), *engine);
        engine->type(text);
        verdict = readTypedField(text, showed, reading, engine);
        typing = *learned;
        typedAgain = true;
    }

    std::optional<std::string> pasteNote, readBackNote;
    auto* pasting = dynamic_cast<TextPasting*>(engine.get());
    const auto* wrong = verdict.shows();
    bool pasted = false;
    std::optional<std::string> pasteReason;
    if (wrong && !wrong->ok && !maskedLength(wrong->text) && !device.isTV() && pasting) {
        const std::string old = clear ? std::string() : realDeviceFieldBefore(reading, wrong->node);
        const auto added = addedText(wrong->text, old, clear);
        if (auto script = otherScript(added, text, typing)) memory.setOtherScript(*script, udid);
        if (!added.empty()) {
            Log::info(realDeviceLogPrefix(device) + typing.id() + "'s keys didn't type the text (" +
                      std::to_string(realDeviceCharacters(added)) + " characters for " +
                      std::to_string(realDeviceCharacters(text)) + "): deleting them, pasting it");
            // Given no note for a field that doesn't come back as it was, the
            // repair hands back an empty reason: typedTextReport then explains
            // in its own words.
            auto repaired = deleteAndPaste(text, added, wrong->node, old, engine, *pasting, std::string());
            verdict = std::move(repaired.first);
            if (repaired.second && !repaired.second->empty()) pasteReason = std::move(repaired.second);
            takeOutPastedSpace(text, verdict, old, engine);
            pasted = true;
        }
    }

    const std::string deviceName = device.name;
    if (const auto* shown = verdict.shows()) {
        if (!shown->ok)
            throw typedTextReport(text, shown->node, shown->text, into, submit, pasteReason);
        if (pasted)
            pasteNote = "The keyboard's keys came out as other characters there (the app's keyboard composes or "
                        "changes them, as Vietnamese Telex or Chinese Pinyin do), so Tolvane deleted them and pasted "
                        "the text through " +
                        deviceName + "'s clipboard.";
    } else if (const auto* gone = verdict.gone()) {
        throw typedElsewhereReport(text, gone->app, gone->now, into, submit);
    } else if (verdict.isNowhere()) {
        readBackNote = keysWentNowhereNote();
    } else if (pasted) {
        pasteNote = "The keyboard's keys came out as other characters there, so Tolvane deleted them and pasted the "
                    "text through " +
                    deviceName + "'s clipboard, but couldn't read the field back after: take a screenshot to check it.";
    } else if (const auto* unread = verdict.unread()) {
        readBackNote = notCheckedNote(device, unread->waited);
    }

    if (submit) engine->type("\n");

    std::optional<std::string> capitalsNote;
    if (caseOnlyChange(text, verdict, reading, clear))
        capitalsNote = "The field shows the text with other capital letters (it capitalizes what it's given, or iOS "
                       "capitalized a sentence's first letter): read it with list_elements if the case matters.";
    std::optional<std::string> layoutNote;
    if (typing.name() != start.name()) {
        layoutNote = deviceName + "'s hardware keyboard layout is " + typing.name() + ", not " + start.name() +
                     " (Settings › General › Keyboard › Hardware Keyboard): Tolvane types with its keys from now on.";
        if (typedAgain) *layoutNote += " The first keys typed other characters, so it deleted them and typed the text again.";
    }

    std::optional<std::string> note;
    for (const auto* part : {&switchNote, &layoutNote, &pasteNote, &capitalsNote, &readBackNote}) {
        if (!*part) continue;
        note = note ? *note + " " + **part : **part;
    }
    return {submit ? text + "\n" : text, std::move(note)};
}

}  // namespace tolvane::TolvaneTools
