#pragma once
// Reading a field back after keys were sent: finding the field that took
// them in a fresh accessibility reading, judging what it shows against what
// was typed, and the reports an agent gets when it shows something else.
// The small field operations here (the field's own text, masked input, the
// text a typing added) are shared by every typing path.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "mcp/MCPErrorInfo.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// What one read-back found.
struct TypedField {
    // The field that took the keys, what it shows (its fieldText), whether
    // that accounts for the typed text, and the reading judged.
    struct Shows {
        AccessibilityTree::Node node;
        std::string text;
        bool ok = false;
        AccessibilityTree after;
    };
    // The app in front when typing began is no longer in front; `now` names
    // the app in front now, none when its node has no label.
    struct Gone {
        std::string app;
        std::optional<std::string> now;
    };
    struct Unknown {};  // the field can't be told apart, or its text judged
    // No reading came within the time allowed: how long the read-back waited
    // after the keys, in seconds.
    struct Unread {
        double waited = 0;
    };
    struct Nowhere {};  // no field has the focus or changed: the keys went nowhere

    std::variant<Shows, Gone, Unknown, Unread, Nowhere> what = Unknown{};

    const Shows* shows() const { return std::get_if<Shows>(&what); }
    const Gone* gone() const { return std::get_if<Gone>(&what); }
    bool isUnknown() const { return std::holds_alternative<Unknown>(what); }
    bool isUnread() const { return std::holds_alternative<Unread>(what); }
    const Unread* unread() const { return std::get_if<Unread>(&what); }
    bool isNowhere() const { return std::holds_alternative<Nowhere>(what); }
};

// A text of the device's (a field's label, what it shows) in quotes,
// written out: a line break or a direction control in it can't make the
// answer read otherwise.
std::string quotedText(std::string_view text);

// The letter key of a text: folded case-insensitively (no locale), only its
// letters and numbers kept. Typed and shown letters are compared by it, so
// punctuation, blanks and case never count there.
std::string letterKey(std::string_view text);

// The node that stands for the field in a reading: the field's counterpart
// there, or with no field the one focused text field; none otherwise.
std::optional<AccessibilityTree::Node> typedField(const std::optional<AccessibilityTree::Node>& field,
                                                  const AccessibilityTree& in);
// The node's value; empty without one or when it equals the placeholder.
std::string fieldText(const AccessibilityTree::Node& node);
// The number of characters when the text reads as masked input.
std::optional<std::size_t> maskedLength(std::string_view text);
// What typing added to a field that showed `before` and now shows `now`.
std::string addedText(std::string_view now, std::string_view before, bool cleared);
// The typed text's symbols (each one user-perceived character) that the
// shown text lacks, in order of first appearance.
std::vector<std::string> missingSymbols(std::string_view typed, std::string_view shown);
// The field shows only the beginning of what was typed.
bool stillArriving(std::string_view shown, std::string_view typed, std::string_view before);
// A `Gone` verdict when the app in front changed between the readings.
std::optional<TypedField> frontAppGone(const AccessibilityTree& before, const AccessibilityTree& after);
// One reading judged.
TypedField judgeTypedField(std::string_view typed, const std::optional<AccessibilityTree::Node>& field,
                           const AccessibilityTree& before, const AccessibilityTree& after, Size screen);
// The read-back: waits for readings while the keys are still arriving.
// Never throws (a cancelled wait ends it with what it has).
TypedField readTypedField(const std::string& typed, const std::optional<AccessibilityTree::Node>& field,
                          const AccessibilityTree& before, const std::shared_ptr<DeviceEngine>& engine);

// For engines whose typing isn't read back: whether keys typed with no
// field given went nowhere (Nowhere of a reading after them, judged against
// `before`). False when no reading comes; never throws.
bool keysWentNowhere(const std::string& typed, const AccessibilityTree& before,
                     const std::shared_ptr<DeviceEngine>& engine);

// The failure for a field that shows other text than was typed.
MCPToolFailure typedTextReport(const std::string& typed, const AccessibilityTree::Node& field,
                               const std::string& shows, const std::optional<std::string>& name,
                               bool returnNotPressed, const std::optional<std::string>& reason);
// The failure for an app that left while it was typed into.
MCPToolFailure typedElsewhereReport(const std::string& typed, const std::string& app,
                                    const std::optional<std::string>& now, const std::optional<std::string>& into,
                                    bool returnNotPressed);
// The note for a field that couldn't be read back in time: the device was
// still describing its screen `waited` seconds after the keys.
std::string notCheckedNote(const DeviceRecord& device, double waited);
// The note for keys that no text field took (a Nowhere verdict).
std::string keysWentNowhereNote();

}  // namespace TolvaneTools
}  // namespace tolvane
