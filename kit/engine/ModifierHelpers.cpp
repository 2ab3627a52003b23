#include "engine/ModifierHelpers.h"

namespace tolvane {

std::vector<std::uint16_t> modifierUsages(bool command, const HIDStroke& stroke) {
    std::vector<std::uint16_t> usages;
    if (command) usages.push_back(0xE3);
    if (stroke.option) usages.push_back(0xE2);
    if (stroke.shift) usages.push_back(0xE1);
    return usages;
}

void playStroke(const HIDStroke& stroke, bool command,
                const std::function<void(const std::vector<std::uint16_t>& usages, bool down)>& put,
                const std::function<void(double seconds)>& wait) {
    constexpr double step = 0.012;
    constexpr double afterCommand = 0.03;
    const auto modifiers = modifierUsages(command, stroke);
    if (!modifiers.empty()) {
        put(modifiers, true);
        wait(command ? afterCommand : step);
    }
    put({stroke.usage}, true);
    wait(step);
    put({stroke.usage}, false);
    wait(step);
    if (modifiers.empty()) return;
    put(std::vector<std::uint16_t>(modifiers.rbegin(), modifiers.rend()), false);
    wait(step);
}

}  // namespace tolvane
