// press_key and hide_keyboard: one named key, with modifiers held and a
// count, pressed through the device's engine; and the on-screen keyboard
// put away with the device's Back (Menu) button or the engine's keyboard
// toggle, then looked for again so that the answer says what the screen
// really shows.
#include "typingtools/TypingHandlers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/KeyboardChecks.h"
#include "typingtools/KeyboardPresence.h"
#include "typingtools/KeyPresses.h"

namespace tolvane::TolvaneTools {

namespace {

// What press_key is given.
struct PressKeyArguments {
    std::optional<std::string> device;
    std::optional<std::string> key;
    nlohmann::json modifiers;  // as given, checked by modifiersArgument; null when absent
    std::optional<std::int64_t> count;
    ScreenAfterArgument then;
    static PressKeyArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("key", arguments),
                arguments.is_object() ? arguments.value("modifiers", nlohmann::json()) : nlohmann::json(),
                intArgument("count", arguments), ScreenAfterArgument::read(arguments)};
    }
};

// A letter's key name (the names are lower case): pressed where that
// letter is on the device's layout, which the routed keyboard may tell
// before the key is looked up.
bool namesALetter(const std::string& key) { return key.size() == 1 && key[0] >= 'a' && key[0] <= 'z'; }

// "Pressed control+shift+tab 3 times."; the count only when it was given
// and is more than one.
std::string pressedText(const std::vector<std::string>& modifiers, const std::string& key,
                        const std::optional<std::int64_t>& count) {
    std::string text = "Pressed ";
    for (const auto& modifier : modifiers) text += modifier + "+";
    text += key;
    if (count && *count >= 2) text += " " + std::to_string(*count) + " times";
    return text + ".";
}

}  // namespace

std::vector<MCPContent> pressKeyTool(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = PressKeyArguments::read(json);
    const auto& key = arguments.key;
    if (!key || !pressKeyCodes().contains(*key)) throw TolvaneError("Unknown key");
    const auto modifiers = modifiersArgument(arguments.modifiers);
    const auto [device, engine] = deviceAndEngine(arguments.device, *context.host);
    const auto& count = arguments.count;

    // Recorded as the device's layout, so that the lookup below finds the
    // key that types this letter there.
    if (namesALetter(*key)) routedLayout(*engine);
    // A simulator can't show the paste prompt, so Command-V would paste
    // nothing unless the app in front may already paste.
    if (*key == "v" && modifiers == std::vector<std::string>{"command"}) {
        if (auto* pasting = dynamic_cast<PasteAllowing*>(engine.get())) pasting->allowPasting();
    }
    const auto code = keyUsage(*key, *engine).value_or(0);
    std::vector<std::uint16_t> held;
    for (const auto& modifier : modifiers) held.push_back(modifierKeyCodes().at(modifier));
    pressKey(code, held, count.value_or(1), *engine);
    context.host->markAgentAction(device);

    std::vector<MCPContent> contents{MCPContent::makeText(pressedText(modifiers, *key, count))};
    for (auto& content : screenAfter(arguments.then, device, *engine, *context.listings))
        contents.push_back(std::move(content));
    return contents;
}

// Its one argument is the device.
std::vector<MCPContent> hideKeyboard(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = deviceAndEngine(deviceArgument(arguments), *context.host);
    if (!keyboardShown(engine)) return {MCPContent::makeText("No on-screen keyboard is showing on " + device.name + ".")};

    if (engine->hasBackButton()) {
        // Back (Menu on a TV) closes the keyboard; the check below must see
        // the screen after it has settled.
        engine->goBack();
        engine->settle();
    } else {
        engine->toggleOnScreenKeyboard();
    }
    context.host->markAgentAction(device);

    if (keyboardShown(engine))
        throw TolvaneError("The keyboard is still showing on " + device.name +
                           ". Tap its hide-keyboard key if it has one, or tap outside the field.");
    return {MCPContent::makeText("Hid the keyboard.")};
}

}  // namespace tolvane::TolvaneTools
