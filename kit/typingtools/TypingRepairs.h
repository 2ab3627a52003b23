#pragma once
// Repairs after typing with verification: deleting what the keys typed and
// pasting the text instead, taking out a blank a field put beside a paste,
// and telling a change of capitals from a wrong text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "accessibility/AccessibilityTree.h"
#include "typingtools/TypedField.h"

namespace tolvane {

class DeviceEngine;
class TextPasting;

namespace TolvaneTools {

// Deletes the characters `typed` put in the field and, once the field is
// back as it was (`before`), pastes the text and reads it back. Answers the
// read-back and the reason to hand typedTextReport (none: its own).
std::pair<TypedField, std::optional<std::string>> deleteAndPaste(const std::string& text, const std::string& typed,
                                                                 const AccessibilityTree::Node& field,
                                                                 const std::string& before,
                                                                 const std::shared_ptr<DeviceEngine>& engine,
                                                                 TextPasting& pasting, const std::string& note);
// Takes out a blank the field put before or after a pasted text.
void takeOutPastedSpace(const std::string& text, const TypedField& field, const std::string& before,
                        const std::shared_ptr<DeviceEngine>& engine);

// The field node, what the typing added and the old text, when the field
// shows the text with other capitals only.
struct CaseOnlyChange {
    AccessibilityTree::Node node;
    std::string added;
    std::string old;
};
std::optional<CaseOnlyChange> caseOnlyChange(const std::string& text, const TypedField& field,
                                             const AccessibilityTree& before, bool cleared);

// Whether the field shows its text in clear (not a secure or masked field).
bool fieldShowsText(const AccessibilityTree::Node& node);
// Whether any scalar of the text is written right to left.
bool hasRightToLeftText(std::string_view text);

}  // namespace TolvaneTools
}  // namespace tolvane
