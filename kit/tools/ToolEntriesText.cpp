/*
 * Builds the rows of the four tools that type text, press keys and hide the keyboard. textRows
 * first describes each row with its argument schema, then fills in the rest in later passes: the
 * shared then argument, the secret arguments, the handlers and the facts. Those passes pick a row
 * by its tool name, so they must run after the vector is filled and spell the name as makeRow was
 * given it.
 */
#include "toolbase/ToolRows.h"

#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"
#include "typingtools/TypingHandlers.h"
#include "typingtools/TypingLimits.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Typing and keys.
std::vector<ToolRow> textRows(const ToolContext& context) {
    // Every key-code name and every modifier, in ascending order.
    std::vector<std::string> keys;
    // These names become press_key's allowed values, so a key added to pressKeyCodes is offered
    // without an edit here. The keys listed in press_key's description are prose and don't follow.
    for (const auto& [name, code] : pressKeyCodes()) keys.push_back(name);
    std::vector<std::string> modifiers;
    for (const auto& [name, code] : modifierKeyCodes()) modifiers.push_back(name);

    // Ranges are in the schema, defaults only in the prose: count takes 1 to 200, and its default
    // of 1 has to agree with what the handler assumes. The names in a describe call's last braces,
    // such as "text", are properties of the same row and must follow a rename.
    std::vector<ToolRow> rows{
        describe(makeRow("type_text", DeviceSelector::optional),
                 "Type text into the focused field (tap the field first), " + typingLimitsDescription() +
                     " (put a longer text on the clipboard with set_clipboard and paste it). "
                     "clear=true first empties the field "
                 "(selects all its text and deletes it). submit=true presses Return afterwards. On an iPhone or "
                 "iPad, a keyboard of another script (Russian, Greek…) is switched to a Latin one first, and the "
                 "answer is an error when the field doesn't show the text (Return isn't pressed then). On an Apple "
                 "Watch it taps the watch's keyboard (letters without accents, digits, spaces and the punctuation on "
                 "its 123 and #+= keys), and submit taps Done. Never use for passcodes (set_automation).",
                 {{"text", text("May be empty with clear=true (just empty the field).")},
                  {"clear", boolean("Empty the field before typing.")},
                  {"submit", boolean("Press Enter (the keyboard's return key) afterwards (on a watch: tap Done). "
                                     "Default false.")}},
                 {"text"}),
        describe(makeRow("fill", DeviceSelector::optional),
                 "Replace a text field's text in one call: taps the field (its ref from list_elements, x/y, or "
                 "field: its label, placeholder, value or identifier), empties it and types text, " +
                     typingLimitsDescription() + ". submit=true "
                 "presses Return afterwards. On an iPhone or iPad, a keyboard of another script is switched to a "
                 "Latin one first, and the answer is an error when the field doesn't show the text afterwards "
                 "(Return isn't pressed then). Never use for passcodes (set_automation).",
                 {{"ref", elementReference("An element's ref from the last list_elements (e.g. e12), instead of "
                                           "x/y.")},
                  {"x", pointX("A point in the field, instead of ref")},
                  {"y", pointY("A point in the field")},
                  {"field", text("The field's label, placeholder, value or identifier, instead of ref or x/y.")},
                  {"text", text("The field's new text (empty: just empty it).")},
                  {"submit", boolean("Press Enter (the keyboard's return key) afterwards. Default false.")}},
                 {"text"}),
        describe(makeRow("press_key", DeviceSelector::optional),
                 "Press a key: return, delete (backspace), forward_delete, tab, escape, space, up, down, left, right, "
                 "home, end, page_up, page_down, or a–z / 0–9 with modifiers for a shortcut (in a text field: "
                 "command+a selects all, command+c / x / v copy, cut, paste, command+z undoes). count repeats it "
                 "(delete count=5 erases 5 characters; to empty a field use type_text clear=true). To type text use "
                 "type_text.",
                 {{"key", oneOf(keys, "The key: a name, or a letter or digit for a shortcut.")},
                  {"modifiers", described({{"type", "array"}, {"items", oneOf(modifiers)}},
                                          "Keys held during the press, e.g. [\"command\"].")},
                  {"count", integer(1, 200, "Default 1.")}},
                 {"key"}),
        describe(makeRow("hide_keyboard", DeviceSelector::optional),
                 "Hide the on-screen keyboard (it covers the bottom of the screen while a field is being edited). "
                 "The field keeps its text."),
    };
    for (auto& row : rows) {
        // hide_keyboard alone goes without then; a row added above gets it unless it's excluded
        // here.
        if (row.name != "hide_keyboard") row.properties["then"] = screenAfter();
    }
    // Both rows that type a caller's text mark it as secret. The entry is a property's name, so it
    // too has to follow a rename.
    for (const auto* typing : {"type_text", "fill"}) rowNamed(rows, typing).secretArguments = {"text"};
    // All these handlers share one signature, so a wrong pair would still compile.
    bindHandlers(rows, context, {{"type_text", typeTextTool},
                 {"fill", fill},
                 {"press_key", pressKeyTool},
                 {"hide_keyboard", hideKeyboard}});
    // The assignment replaces the whole facts value, so a row's flags have to be given together,
    // as fill's are on the next line.
    for (const auto* reading : {"type_text", "hide_keyboard"}) rowNamed(rows, reading).facts = {.readsScreen = true};
    rowNamed(rows, "fill").facts = {.readsScreen = true, .replaysAtPoint = true};
    // shortForm names an argument of the same row, here the only one in press_key's last braces.
    rowNamed(rows, "press_key").facts = {.readsScreen = true, .shortForm = "key"};
    return rows;
}

}  // namespace tolvane::TolvaneTools
