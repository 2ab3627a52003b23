#include "typingtools/TextScripts.h"

#include <set>

#include "accessibility/AccessibilityTree.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "toolbase/ToolConstants.h"
#include "typingtools/KeyPresses.h"

namespace tolvane::TolvaneTools {

std::optional<std::string> otherScript(const std::string& shown, const std::string& typed,
                                       const KeyboardLayout& layout) {
    std::string keyed;
    std::set<std::string> keyless;
    for (const auto& character : text::graphemes(typed)) {
        if (layout.characterStrokes(character))
            keyed += character;
        else
            keyless.insert(text::nfc(character));
    }
    // Keys meant for another script's letters say nothing about whether the
    // keys came out as Latin.
    if (const auto meant = AccessibilityTree::Keyboard::script(keyed); meant && *meant != "Latin") return std::nullopt;

    // Characters without a key reached the field some other way (the
    // pasteboard), so only the rest shows what the keys typed.
    std::string rest;
    for (const auto& character : text::graphemes(shown))
        if (!keyless.count(text::nfc(character))) rest += character;
    const auto script = AccessibilityTree::Keyboard::script(rest);
    if (script && *script != "Latin") return script;
    return std::nullopt;
}

void pasteThroughClipboard(const std::string& text, DeviceEngine& engine) {
    engine.setPasteboard(text);
    const auto v = keyUsage("v", engine);
    const auto& modifiers = modifierKeyCodes();
    const auto command = modifiers.find("command");
    if (!v || command == modifiers.end()) return;
    pressKey(*v, {command->second}, 1, engine);
}

TolvaneError otherScriptAdvice(const std::string& script, const DeviceRecord& device) {
    return TolvaneError("The text came out in " + script +
                        " letters: the app reads keys with the keyboard it had when it got its first one. "
                        "Delete them and try again: Tolvane now sends text to " +
                        device.name + " through its clipboard (iOS may ask to allow the paste).");
}

}  // namespace tolvane::TolvaneTools
