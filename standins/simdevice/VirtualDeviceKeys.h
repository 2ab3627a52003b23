#pragma once
// A US hardware keyboard's keys as the scene interaction reads them
// (screens/SceneInteraction.h), for every virtual device that takes
// keyboard-page HID usages: the simulator device and the virtual iPhone.
#include <cstdint>
#include <set>
#include <string>

#include "HidKeys.h"
#include "screens/SceneInteraction.h"

namespace tolvane::simdevice::hid {

inline constexpr std::uint32_t usageX = 0x1B;

// What the key means with these modifiers held.
inline screens::KeyPress keyPress(std::uint32_t usage, const std::set<std::uint32_t>& modifiers) {
    using Kind = screens::KeyPress::Kind;
    const auto held = [&](std::uint32_t left, std::uint32_t right) {
        return modifiers.contains(left) || modifiers.contains(right);
    };
    const bool shift = held(usageLeftShift, usageRightShift);
    const bool option = held(usageLeftOption, usageRightOption);
    if (held(usageLeftCommand, usageRightCommand)) {
        switch (usage) {
            case usageA: return {Kind::selectAll};
            case usageC: return {Kind::copy};
            case usageX: return {Kind::cut};
            case usageV: return {Kind::paste};
            default: return {};
        }
    }
    if (option && !shift)
        if (const auto accent = deadAccent(usage)) return {Kind::deadKey, accent->alone, usage};
    if (usage == usageReturn) return {Kind::enter};
    if (usage == usageBackspace) return {Kind::backspace};
    if (option) {
        if (auto typed = optionCharacter(usage, shift)) return {Kind::text, std::move(*typed)};
        return {};
    }
    if (const auto c = typedCharacter(usage, shift)) return {Kind::text, std::string(1, *c)};
    return {};
}

// A dead key's accent on what is typed after it.
inline std::string accented(std::uint32_t deadKey, const std::string& typed) {
    const auto accent = deadAccent(deadKey);
    return accent ? withAccent(typed, *accent) : typed;
}

}  // namespace tolvane::simdevice::hid
