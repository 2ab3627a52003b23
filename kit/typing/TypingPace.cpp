#include "typing/TypingPace.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ModifierHelpers.h"
#include "typing/KeysAndPastes.h"

namespace tolvane {

TypingTime typingTime(std::string_view text, const KeyboardLayout& layout) {
    TypingTime time;
    typeKeysAndPastes(
        text, layout,
        [&](const HIDStroke& stroke) {
            ++time.strokes;
            playStroke(
                stroke, false, [](const std::vector<std::uint16_t>&, bool) {},
                [&](double seconds) { time.strokeSeconds += seconds; });
        },
        [&](const std::string&) { ++time.pasteRounds; });
    return time;
}

std::size_t charactersWithinBudget(std::string_view character, const KeyboardLayout& layout) {
    const double each = typingTime(character, layout).strokeSeconds;
    if (!(each > 0)) return 0;
    return std::size_t(std::floor(typingBudgetSeconds / each));
}

}  // namespace tolvane
