#pragma once
// The typing stage that type_text and fill share: it picks the path a text
// takes on a device (the watch keyboard, typing with verification through a
// simulator's keyboard route, typing with read-back on a real iPhone or
// iPad, or the plain step, which on Android notes keys that no text field
// took) and answers what was sent and a note.
#include <memory>
#include <optional>
#include <string>

#include "accessibility/AccessibilityTree.h"
#include "typing/KeyboardRoute.h"

namespace tolvane {

class DeviceEngine;
class KeyboardRouting;
struct DeviceRecord;

namespace TolvaneTools {

// What a typing path answers: the text as sent ("\n" appended when Return
// was pressed for submit) and a note for the agent (whole sentences joined
// by single blanks), or none.
struct TypingResult {
    std::string sent;
    std::optional<std::string> note;
    bool operator==(const TypingResult&) const = default;
};

// The typing stage. `field` is the field the caller put the cursor in and
// `into` its wording for reports (both none from type_text).
TypingResult typeIntoField(const std::string& text, bool clear, bool submit,
                           const std::optional<AccessibilityTree::Node>& field, const std::optional<std::string>& into,
                           const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine);

// Whether emptying and typing into `field` after a tap orders itself after
// the tap: an Android field that shows text is emptied by keys that follow
// the tap on the same input queue, and its text waits until the field reads
// empty, so no wait for the screen to settle needs to come between.
bool emptiesAfterTapByItself(const std::string& text, const std::optional<AccessibilityTree::Node>& field,
                             const DeviceRecord& device, const DeviceEngine& engine);

// The plain step: empties the field with Command-A and Delete when asked,
// then types the text (and Return for submit) with the engine's type.
std::string typeText(const std::string& text, bool clear, bool submit, const std::shared_ptr<DeviceEngine>& engine);

// Whether the one focused text field is empty (false for none or several).
bool focusedFieldIsEmpty(DeviceEngine& engine);

// Typing with verification on an engine that routes typing through the
// device's keyboards: layout or paste, read-back, learning and retypes,
// repairs, Return; `router` is the engine seen as KeyboardRouting.
TypingResult typeAndVerify(const std::string& text, bool clear, bool submit,
                           const std::optional<AccessibilityTree::Node>& field, const std::optional<std::string>& into,
                           const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine,
                           KeyboardRouting& router, const KeyboardRoute& route);

// Typing on a real iPhone, iPad or Apple TV with read-back: the Latin
// keyboard check, the learned layout, the field read back, learning and
// typing again or pasting.
TypingResult typeOnRealDevice(const std::string& text, bool clear, bool submit,
                              const std::optional<AccessibilityTree::Node>& field,
                              const std::optional<std::string>& into, const DeviceRecord& device,
                              const std::shared_ptr<DeviceEngine>& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
