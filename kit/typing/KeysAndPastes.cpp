/*
 * Splits a text into strokes and pastes, gathering characters without strokes until a typed one or
 * the end flushes them.
 */
#include "typing/KeysAndPastes.h"

#include "foundation/Task.h"
#include "foundation/Text.h"
#include "typing/KeyboardLayout.h"

namespace tolvane {

void typeKeysAndPastes(std::string_view text, const KeyboardLayout& layout,
                       const std::function<void(const HIDStroke&)>& press,
                       const std::function<void(const std::string&)>& paste) {
    std::string pending;
    for (const auto& character : text::graphemes(text)) {
        this_task::checkCancellation();
        const auto strokes = layout.characterStrokes(character);
        if (!strokes) {
            pending += character;
            continue;
        }
        // The run has to land before this character's keys: "a😀😀b" on a Latin layout presses a,
        // pastes both emoji at once, then presses b.
        if (!pending.empty()) {
            paste(pending);
            pending.clear();
        }
        for (const auto& stroke : *strokes) press(stroke);
    }
    if (!pending.empty()) paste(pending);
}

}  // namespace tolvane
