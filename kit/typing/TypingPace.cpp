#include "typing/TypingPace.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ModifierHelpers.h"
#include "engine/PasteHelpers.h"
#include "typing/KeysAndPastes.h"

namespace tolvane {

namespace {

double strokeSeconds(const HIDStroke& stroke, bool command) {
    double seconds = 0;
    playStroke(
        stroke, command, [](const std::vector<std::uint16_t>&, bool) {}, [&](double wait) { seconds += wait; });
    return seconds;
}

}  // namespace

double pasteRoundSeconds(PasteFamily family) {
    switch (family) {
        case PasteFamily::simulator:
            // The keyboard wait runs from Command-V on, so it holds the
            // stroke and the looks for the paste prompt.
            return pasteKeyboardWait + clipboardGiveBackDelay + pasteClipboardCallsSeconds;
        case PasteFamily::device: {
            // Which key is V does not change how long the stroke takes.
            const double commandV = strokeSeconds(HIDStroke{0x19, false, false}, true);
            return pasteClipboardCallsSeconds + commandV + pastePromptLooks * pastePromptLookPause;
        }
    }
    return 0;
}

TypingTime typingTime(std::string_view text, const KeyboardLayout& layout, PasteFamily family) {
    TypingTime time;
    time.eachPasteSeconds = pasteRoundSeconds(family);
    typeKeysAndPastes(
        text, layout,
        [&](const HIDStroke& stroke) {
            ++time.strokes;
            time.strokeSeconds += strokeSeconds(stroke, false);
        },
        [&](const std::string&) { ++time.pasteRounds; });
    return time;
}

std::size_t charactersWithinBudget(std::string_view character, const KeyboardLayout& layout) {
    const double each = typingTime(character, layout, PasteFamily::simulator).strokeSeconds;
    if (!(each > 0)) return 0;
    return std::size_t(std::floor(typingBudgetSeconds / each));
}

}  // namespace tolvane
