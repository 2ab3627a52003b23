#include "typingtools/KeyboardPresence.h"

#include <set>

#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "toolbase/ToolHelpers.h"

namespace tolvane::TolvaneTools {

namespace {

// How long the tree may take before the picture decides.
constexpr double treeWait = 3;
// More different letters than this in the lower half make a keyboard.
constexpr std::size_t keyboardLetters = 7;

}  // namespace

bool lettersShowKeyboard(const std::vector<UIElementInfo>& elements, double screenHeight) {
    std::set<std::string> letters;
    for (const auto& element : elements) {
        if (!(element.frame.minY() > 0.5 * screenHeight)) continue;
        if (text::graphemeCount(element.label) != 1) continue;
        auto lower = text::lowercased(element.label);
        auto first = text::firstScalar(lower);
        if (!first || !text::isAlphabetic(*first)) continue;
        // "é" typed as one scalar or as e and an accent is one letter.
        letters.insert(text::nfc(text::prefixGraphemes(lower, 1)));
    }
    return letters.size() > keyboardLetters;
}

bool keyboardShown(const std::shared_ptr<DeviceEngine>& engine) {
    if (auto shown = engine->isKeyboardShown()) return *shown;

    auto screen = engine->screenSize();
    auto read = awaitTreeRead(engine, treeWait);
    if (read.kind == TreeRead::Kind::tree && read.reading) {
        const auto& tree = *read.reading;
        auto size = tree.screenSize().value_or(screen);
        if (tree.hasElements(size)) return tree.keyboard(size).has_value();
    }
    return lettersShowKeyboard(engine->elements(), screen.height);
}

}  // namespace tolvane::TolvaneTools
