#include "typingtools/KeyboardChecks.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/HIDKeyMap.h"

namespace tolvane::TolvaneTools {

namespace {

// How long the reading after a tap on Next keyboard may take.
constexpr double switchTreeWait = 3;
// Keyboards a device cycles through are few; more taps than this would
// mean the check is lost among them.
constexpr int mostKeyboardTaps = 6;
// Letters of the keyboard the refusal quotes.
constexpr std::size_t quotedLetters = 6;

bool isWhitespaceCharacter(std::string_view character) {
    const auto first = text::firstScalar(character);
    return first && text::isWhitespace(*first);
}

bool isDigitCharacter(std::string_view character) {
    const auto first = text::firstScalar(character);
    return first && text::isNumeric(*first);
}

bool hasUSStrokes(std::string_view character) { return HIDKeyMap::strokesFor(character).has_value(); }

// The keyboard of a reading, found on the screen the reading describes.
std::optional<AccessibilityTree::Keyboard> keyboardOf(const AccessibilityTree& reading, Size screen) {
    return reading.keyboard(reading.screenSize().value_or(screen));
}

// The refusal for a keyboard that can't be switched to a Latin one. The
// typed text never appears in it.
TolvaneError latinKeyboardRefusal(const DeviceRecord& device, const std::string& script,
                                  const AccessibilityTree::Keyboard& first) {
    std::string letters;
    const auto shown = std::min(first.letters.size(), quotedLetters);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) letters += " ";
        letters += first.letters[i];
    }
    const std::string reason =
        first.nextKeyboard ? "Next keyboard showed no Latin keyboard" : "it has no Next keyboard key";
    return TolvaneError("Nothing was typed: the on-screen keyboard on " + device.name + " types " + script +
                        " letters (" + letters + " …), which would turn the keys Tolvane types (a US keyboard's) into " +
                        script + " letters, and " + reason +
                        ". Ask the user to add a Latin keyboard such as English (Settings › General › Keyboard › "
                        "Keyboards) or to switch to one (request_human_action).");
}

}  // namespace

bool keyboardWouldChange(const std::string& text, const std::optional<std::string>& script) {
    // Keyboards of these scripts put their own numerals on the digit keys.
    const bool digitsCount = script && digitCheckedScripts().count(*script) > 0;
    for (const auto& character : text::graphemes(text)) {
        if (isWhitespaceCharacter(character)) continue;
        if (!digitsCount && isDigitCharacter(character)) continue;
        if (hasUSStrokes(character)) return true;
    }
    return false;
}

std::optional<std::pair<AccessibilityTree, std::optional<std::string>>> switchToLatinKeyboard(
    const std::string& text, const AccessibilityTree& tree, const std::shared_ptr<DeviceEngine>& engine,
    const DeviceRecord& device) {
    // A text no US key types is pasted, whatever the keyboard.
    const auto characters = text::graphemes(text);
    if (std::none_of(characters.begin(), characters.end(), [](const std::string& character) {
            return !isWhitespaceCharacter(character) && hasUSStrokes(character);
        }))
        return std::nullopt;

    const auto screen = engine->screenSize();
    const auto first = keyboardOf(tree, screen);
    if (!first || first->typesLatin() != false) return std::nullopt;
    const auto firstScript = first->script();
    if (!keyboardWouldChange(text, firstScript)) return std::nullopt;

    const std::string script = firstScript.value_or("non-Latin");
    std::set<std::string> seen{first->keyText()};
    AccessibilityTree reading = tree;
    AccessibilityTree::Keyboard current = *first;
    for (int taps = 0;;) {
        this_task::checkCancellation();
        const auto point = current.nextKeyboard ? current.nextKeyboard->tapPoint() : std::nullopt;
        if (!point) throw latinKeyboardRefusal(device, script, *first);
        engine->tap(reading.touchPoint(*point, engine->orientationTurns(), screen).clamped());
        engine->settle();

        auto read = awaitTreeRead(engine, switchTreeWait);
        // Without a reading nothing tells what the tap did: type as if there
        // had been no switch.
        if (read.kind != TreeRead::Kind::tree || !read.reading) return std::nullopt;
        reading = std::move(*read.reading);
        auto next = keyboardOf(reading, screen);
        if (!next) throw latinKeyboardRefusal(device, script, *first);
        if (next->typesLatin() == true) {
            return std::make_pair(std::move(reading),
                                  std::optional<std::string>(
                                      "The on-screen keyboard was " + script +
                                      ", so Tolvane switched to the next keyboard (Next keyboard) first: it types a "
                                      "US keyboard's keys, which a " +
                                      script + " keyboard turns into its own letters."));
        }
        // Back at a keyboard already seen: the device has no Latin one.
        if (!seen.insert(next->keyText()).second) throw latinKeyboardRefusal(device, script, *first);
        if (++taps >= mostKeyboardTaps) throw latinKeyboardRefusal(device, script, *first);
        current = std::move(*next);
    }
}

std::vector<std::string> modifiersArgument(const nlohmann::json& raw) {
    if (raw.is_null()) return {};
    const auto& table = modifierKeyCodes();
    auto refuse = [&table] {
        std::string names;
        for (const auto& entry : table) names += (names.empty() ? "" : ", ") + entry.first;
        return TolvaneError("modifiers must be a list of: " + names);
    };
    if (!raw.is_array()) throw refuse();
    std::set<std::string> given;
    for (const auto& element : raw) {
        if (!element.is_string() || !table.count(element.get<std::string>())) throw refuse();
        given.insert(element.get<std::string>());
    }
    // The order modifiers go down in, whatever order the agent listed them.
    std::vector<std::string> ordered;
    for (const char* name : {"control", "option", "shift", "command"})
        if (given.count(name)) ordered.emplace_back(name);
    return ordered;
}

}  // namespace tolvane::TolvaneTools
