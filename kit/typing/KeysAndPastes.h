#pragma once
// How engines put a text in with keys where they can: what the layout has
// keys for is typed, and each run of other characters (emoji, another
// script) is pasted where it stands, so the text arrives in its own order.
#include <functional>
#include <string>
#include <string_view>

#include "engine/HIDStroke.h"

namespace tolvane {

class KeyboardLayout;

// Walks the text's characters in order, checking for cancellation before
// each: the strokes of a character the layout types go to `press` one by
// one; a run of characters it has no key for goes to `paste` before the
// next typed character, or at the end. An error of either ends the walk.
void typeKeysAndPastes(std::string_view text, const KeyboardLayout& layout,
                       const std::function<void(const HIDStroke&)>& press,
                       const std::function<void(const std::string&)>& paste);

}  // namespace tolvane
