#include "typingtools/KeyPresses.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "toolbase/ToolConstants.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/TypedField.h"

namespace tolvane::TolvaneTools {

namespace {

using namespace std::chrono_literals;

// Devices miss key events that come closer together than this.
constexpr auto betweenPresses = 20ms;
constexpr auto afterModifiersDown = 30ms;
constexpr auto keyHeld = 30ms;
constexpr auto beforeModifiersUp = 12ms;

// How long the select-all probe watches the field for the key it typed, and
// how often it looks.
constexpr auto probeWatch = 1500ms;
constexpr auto probePoll = 100ms;
constexpr double shortestTreeWait = 0.05;

// A pause that cancellation cuts short without failing: a key that went
// down must still come up.
void pauseFor(std::chrono::nanoseconds duration) {
    try {
        this_task::sleep(duration);
    } catch (const CancellationError&) {
    }
}

void sendKey(DeviceEngine& engine, std::uint16_t code, bool down) {
    KeyInput input;
    input.keyCode = code;
    input.isDown = down;
    engine.key(input);
}

bool probeCanRun(const std::optional<AccessibilityTree::Node>& field, const std::optional<AccessibilityTree>& tree,
                 const DeviceEngine& engine) {
    return takesComposedText(engine) && !engine.device().isTV() && field && tree &&
           field->type != "SecureTextField" && !maskedLength(fieldText(*field));
}

// What the key typed into the field, watched for until the probe's deadline
// or cancellation; empty when nothing came.
std::string watchForTyped(const AccessibilityTree::Node& field, const AccessibilityTree& tree,
                          const std::string& old, DeviceEngine& engine) {
    const auto clock = Clock::shared();
    const auto deadline = clock->monotonic() + probeWatch;
    AccessibilityTree last = tree;
    while (clock->monotonic() < deadline && !this_task::isCancelled()) {
        const double left = std::chrono::duration<double>(deadline - clock->monotonic()).count();
        if (auto newer = engine.newerAccessibilityTree(last, std::max(shortestTreeWait, left))) {
            if (const auto node = newer->counterpart(field, newer->nodes, true)) {
                auto added = addedText(fieldText(*node), old, false);
                if (!added.empty()) return added;
            }
            last = std::move(*newer);
        }
        pauseFor(probePoll);
    }
    return {};
}

}  // namespace

std::optional<std::uint16_t> keyUsage(std::string_view name, DeviceEngine& engine) {
    const auto& names = pressKeyCodes();
    const auto entry = names.find(name);
    if (entry == names.end()) return std::nullopt;
    const std::uint16_t code = entry->second;
    if (!takesComposedText(engine) || text::graphemeCount(name) != 1) return code;
    const auto scalar = text::firstScalar(name);
    if (!scalar || !text::isAlphabetic(*scalar)) return code;

    // A shortcut goes to the key that types the letter on the device, which
    // is not the U.S. key on every layout.
    const auto usage = KeyboardLayouts::shared().layout(engine.device().udid.text()).shortcutKey(name);
    if (!usage) return code;
    return HIDKeyMap::macKeyCodeForUsage(*usage).value_or(code);
}

void pressKey(std::uint16_t key, const std::vector<std::uint16_t>& modifiers, std::int64_t count,
              DeviceEngine& engine) {
    // Every press with its modifiers in one turn of the device's input:
    // another call's key between them would be typed with them held.
    const auto turn = engine.holdInput();
    const std::int64_t presses = std::max<std::int64_t>(count, 1);
    for (std::int64_t i = 0; i < presses; ++i) {
        this_task::checkCancellation();
        if (i > 0) pauseFor(betweenPresses);
        for (const auto modifier : modifiers) sendKey(engine, modifier, true);
        if (!modifiers.empty()) pauseFor(afterModifiersDown);
        sendKey(engine, key, true);
        pauseFor(keyHeld);
        sendKey(engine, key, false);
        if (modifiers.empty()) continue;
        pauseFor(beforeModifiersUp);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
            sendKey(engine, *modifier, false);
    }
}

std::optional<std::uint16_t> selectAllKey(const std::optional<AccessibilityTree::Node>& field,
                                          const std::optional<AccessibilityTree>& tree,
                                          const std::optional<KeyboardLayout>& layout, bool sure,
                                          const std::optional<std::string>& udid,
                                          const std::shared_ptr<DeviceEngine>& engine) {
    auto& memory = KeyboardLayouts::shared();
    const std::string id = udid.value_or(engine->device().udid.text());
    if (const auto known = memory.certainKey("a", id)) return known;
    if (sure && layout) return layout->shortcutKey("a");
    const auto givenKey = [&]() -> std::optional<std::uint16_t> {
        return layout ? layout->shortcutKey("a") : std::nullopt;
    };
    if (!probeCanRun(field, tree, *engine)) return givenKey();

    // Type the U.S. A key once, see what the field gained, and take it out
    // again: the character tells which layout the keys go through.
    const std::string old = fieldText(*field);
    pressKey(usAKeyCode, {}, 1, *engine);
    const std::string added = watchForTyped(*field, *tree, old, *engine);
    if (added.empty()) return givenKey();

    const std::size_t characters = text::graphemeCount(added);
    pressKey(deleteKeyCode, {}, static_cast<std::int64_t>(characters), *engine);
    if (characters != 1) return givenKey();
    const HIDStroke stroke{HIDKeyMap::usageForMacKeyCode(usAKeyCode).value_or(4), false, false};
    memory.learn({stroke}, added, id);
    const auto key = memory.certainKey("a", id);
    Log::info(fmt::format("[{}] typing: the US A key typed {} character there: Command-A is Command and key {}",
                          engine->device().logTag(), characters, key ? fmt::format("{:X}", *key) : "?"));
    if (key) return key;
    return givenKey();
}

}  // namespace tolvane::TolvaneTools
