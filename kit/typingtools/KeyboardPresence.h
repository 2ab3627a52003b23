#pragma once
// Whether an on-screen keyboard shows on a device now. The engine is asked
// first; an engine that can't tell leaves it to the accessibility tree, and
// when the tree can't tell either (none in time, or nothing on the screen
// but the app) the text read off the picture decides: a keyboard is many
// single letters in the lower half of the screen. A source that answered is
// never second-guessed by a later one.
#include <memory>
#include <vector>

namespace tolvane {

class DeviceEngine;
struct UIElementInfo;

namespace TolvaneTools {

// Throws what the engine's keyboard question, screen size or text
// recognition throws, unchanged; a tree read that fails or comes late only
// moves on to the picture. Waits at most 3 seconds for the tree.
bool keyboardShown(const std::shared_ptr<DeviceEngine>& engine);

// The picture's stage on its own: more than seven different letters, each
// an element of one character whose top edge lies below the middle of a
// screen `screenHeight` points high.
bool lettersShowKeyboard(const std::vector<UIElementInfo>& elements, double screenHeight);

}  // namespace TolvaneTools
}  // namespace tolvane
