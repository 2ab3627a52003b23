// The typing stage: which path a text takes on a device, and the plain step
// that every engine can take (its own type, with Command-A and Delete to
// empty the field first).
#include "typingtools/TypeIntoField.h"

#include <cstdint>
#include <optional>

#include "android/AndroidEditSize.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "toolbase/ToolConstants.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/KeyPresses.h"
#include "typingtools/TypedField.h"
#include "typingtools/WatchKeyboard.h"

namespace tolvane::TolvaneTools {

namespace {

// The Mac key code of the key that types the letter a on the device, for
// Command-A: what the learned memory is certain of, else the routed layout's
// key, else the key in the place of A on a U.S. keyboard.
std::uint16_t selectAllKeyCode(DeviceEngine& engine) {
    const auto layout = routedLayout(engine);
    auto usage = KeyboardLayouts::shared().certainKey("a", engine.device().udid.text());
    if (!usage && layout) usage = layout->shortcutKey("a");
    if (!usage) return usAKeyCode;
    return HIDKeyMap::macKeyCodeForUsage(*usage).value_or(usAKeyCode);
}

// The one focused text field of the reading; none for none or several.
const AccessibilityTree::Node* focusedTextField(const AccessibilityTree& tree, bool& several) {
    const auto& types = textInputTypes();
    const AccessibilityTree::Node* focused = nullptr;
    several = false;
    for (const auto& node : tree.nodes) {
        if (!node.isFocused || !types.count(node.type)) continue;
        if (focused) {
            several = true;
            return nullptr;
        }
        focused = &node;
    }
    return focused;
}

bool focusedFieldIsEmptyIn(const AccessibilityTree& tree) {
    bool several = false;
    const auto* focused = focusedTextField(tree, several);
    return focused && fieldText(*focused).empty();
}

// An Android phone takes the select-all and Delete keys over the mirror's
// control channel and the text over a shell of its own, and nothing orders
// the two: text that arrived before the keys would be selected and deleted
// with the rest. The text waits until the field reads empty (or no field
// has the cursor), or until a phone that doesn't say has had its time.
constexpr auto emptiedFieldWatch = std::chrono::milliseconds(3000);
constexpr auto emptiedFieldPoll = std::chrono::milliseconds(100);

// The last reading taken (none when one failed): the one that found the
// field emptied, or the cursor in no field.
std::optional<AccessibilityTree> awaitEmptiedField(DeviceEngine& engine) {
    std::optional<AccessibilityTree> tree;
    for (auto waited = std::chrono::milliseconds(0); waited < emptiedFieldWatch; waited += emptiedFieldPoll) {
        try {
            bool several = false;
            tree = engine.accessibilityTree(true);
            const auto* focused = focusedTextField(*tree, several);
            if (!focused || fieldText(*focused).empty()) return tree;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        this_task::sleep(emptiedFieldPoll);
    }
    return tree;
}

void pressSelectAllAndDelete(DeviceEngine& engine) {
    pressKey(selectAllKeyCode(engine), {commandKeyCode}, 1, engine);
    pressKey(deleteKeyCode, {}, 1, engine);
}

// The plain step with the reading taken before it, which tells whether an
// Android field is empty already.
std::string typePlainly(const std::string& text, bool clear, bool submit, const std::shared_ptr<DeviceEngine>& engine,
                        const std::optional<AccessibilityTree>& before) {
    const std::string sent = submit ? text + "\n" : text;
    if (clear) {
        const bool android = engine->kind() == EngineKind::android;
        if (android) checkAndroidEditSize(sent);
        if (!android || !(before ? focusedFieldIsEmptyIn(*before) : focusedFieldIsEmpty(*engine))) {
            pressSelectAllAndDelete(*engine);
            if (android) awaitEmptiedField(*engine);
        }
    }
    if (!sent.empty()) engine->type(sent);
    return sent;
}

bool holdsText(const std::optional<AccessibilityTree::Node>& field) {
    return field && textInputTypes().count(field->type) && !fieldText(*field).empty();
}

// Android's typing isn't read back, but when no text field had the cursor
// before the keys and none changed after them, the answer says they may
// have gone nowhere rather than that the field took them.
TypingResult typeOnAndroid(const std::string& text, bool clear, bool submit,
                           const std::optional<AccessibilityTree::Node>& field,
                           const std::shared_ptr<DeviceEngine>& engine) {
    if (clear) checkAndroidEditSize(submit ? text + "\n" : text);
    // Each reading of a phone's screen takes a while. fill read the field it
    // tapped just before the tap, and a tap changes no field's text: a field
    // that showed text there is emptied at once, and the reading that finds
    // it emptied also tells where the cursor is.
    if (clear && holdsText(field)) {
        const std::string sent = submit ? text + "\n" : text;
        pressSelectAllAndDelete(*engine);
        const auto emptied = awaitEmptiedField(*engine);
        bool several = false;
        const bool unfocused = emptied && !focusedTextField(*emptied, several) && !several;
        if (!sent.empty()) engine->type(sent);
        if (!unfocused || !keysWentNowhere(text, *emptied, engine)) return {sent, std::nullopt};
        return {sent, keysWentNowhereNote()};
    }
    // Emptying the field needs this reading, and fails without it; plain
    // typing goes on without the check.
    std::optional<AccessibilityTree> before;
    if (clear) {
        before = engine->accessibilityTree(true);
    } else {
        try {
            before = engine->accessibilityTree(true);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    bool several = false;
    const bool unfocused = before && !focusedTextField(*before, several) && !several;
    auto sent = typePlainly(text, clear, submit, engine, before);
    if (!unfocused || !keysWentNowhere(text, *before, engine)) return {std::move(sent), std::nullopt};
    return {std::move(sent), keysWentNowhereNote()};
}

// Whether a fresh reading finds no text field with the cursor: a phone's
// field that lost it while fill typed (another agent's tap took it, say)
// refuses the text for a reason of its own, which isn't why it failed.
bool noFieldHasTheCursor(DeviceEngine& engine) {
    try {
        bool several = false;
        return !focusedTextField(engine.accessibilityTree(true), several) && !several;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

TypingResult typeOnAndroidTellingTheCursor(const std::string& text, bool clear, bool submit,
                                           const std::optional<AccessibilityTree::Node>& field,
                                           const std::shared_ptr<DeviceEngine>& engine) {
    try {
        return typeOnAndroid(text, clear, submit, field, engine);
    } catch (const CancellationError&) {
        throw;
    } catch (const TolvaneError& error) {
        if (!noFieldHasTheCursor(*engine)) throw;
        const auto& name = engine->device().name;
        throw TolvaneError("No text field on " + name +
                               " has the cursor now (something else on the device took it, another call's tap say, "
                               "or the tap never gave it), so the text wasn't typed as asked; the phone said: " +
                               error.message() + " Check the field with list_elements, then fill it again.",
                           error.code(), error.inputSent());
    }
}

}  // namespace

namespace {

TypingResult typeAlongItsPath(const std::string& text, bool clear, bool submit,
                              const std::optional<AccessibilityTree::Node>& field,
                              const std::optional<std::string>& into, const DeviceRecord& device,
                              const std::shared_ptr<DeviceEngine>& engine) {
    if (device.isWatch() && (!text.empty() || clear || submit)) {
        auto [sent, note] = WatchKeyboard::type(text, clear, submit, device, engine);
        return {std::move(sent), std::move(note)};
    }
    if (text.empty()) return {typeText(text, clear, submit, engine), std::nullopt};
    if (auto* router = dynamic_cast<KeyboardRouting*>(engine.get()); router && router->takesComposedText()) {
        if (const auto route = router->keyboardRoute())
            return typeAndVerify(text, clear, submit, field, into, device, engine, *router, *route);
    }
    if (engine->kind() == EngineKind::native) return typeOnRealDevice(text, clear, submit, field, into, device, engine);
    if (engine->kind() == EngineKind::android) return typeOnAndroidTellingTheCursor(text, clear, submit, field, engine);
    return {typeText(text, clear, submit, engine), std::nullopt};
}

}  // namespace

// The answer comes once the clipboard holds what it held before: a text
// pasted on the way (it may be a password) is never what the next call
// reads there, nor the user's own text lost.
TypingResult typeIntoField(const std::string& text, bool clear, bool submit,
                           const std::optional<AccessibilityTree::Node>& field, const std::optional<std::string>& into,
                           const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine) {
    TypingResult result;
    try {
        // The whole text in one turn of the device's input: another call's
        // typing, keys or taps would go between its characters.
        const auto turn = engine->holdInput();
        result = typeAlongItsPath(text, clear, submit, field, into, device, engine);
    } catch (...) {
        try {
            engine->awaitClipboardGivenBack();
        } catch (const std::exception&) {
            // A cancelled call ends without waiting; the restore goes on.
        }
        throw;
    }
    engine->awaitClipboardGivenBack();
    return result;
}

bool emptiesAfterTapByItself(const std::string& text, const std::optional<AccessibilityTree::Node>& field,
                             const DeviceRecord& device, const DeviceEngine& engine) {
    // The same choice of path as typeIntoField's, for a field it empties.
    if (device.isWatch() || text.empty() || engine.kind() != EngineKind::android || takesComposedText(engine))
        return false;
    return holdsText(field);
}

std::string typeText(const std::string& text, bool clear, bool submit, const std::shared_ptr<DeviceEngine>& engine) {
    return typePlainly(text, clear, submit, engine, std::nullopt);
}

bool focusedFieldIsEmpty(DeviceEngine& engine) { return focusedFieldIsEmptyIn(engine.accessibilityTree(true)); }

}  // namespace tolvane::TolvaneTools
