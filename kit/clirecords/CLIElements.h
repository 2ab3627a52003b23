#pragma once
// The element listing as the command-line tool reads it: one record per
// listed row, with what the text listing shows of it as fields of their own,
// and the counts of what the listing left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accessibility/AccessibilityTree.h"
#include "clirecords/CLIRecords.h"

namespace tolvane {

struct CLIElement {
    std::optional<std::string> ref;
    std::optional<std::int64_t> depth;
    std::string type;
    std::optional<std::string> label;
    std::optional<std::string> value;  // left out when it repeats the label or the placeholder
    std::optional<std::string> identifier;
    std::optional<std::string> placeholder;
    std::optional<std::string> url;
    std::optional<CLIRect> frame;  // to the half point
    std::optional<CLIPoint> tap;   // only where it lies well away from the frame's middle
    std::optional<bool> selected;  // these three are true or absent
    std::optional<bool> disabled;
    std::optional<bool> focused;
    std::optional<std::int64_t> heading;  // 0 for a heading without a level
    std::optional<bool> on;

    // The element row of a node.
    static CLIElement from(const AccessibilityTree::Node& node);
    bool operator==(const CLIElement&) const = default;
};

struct CLIElements {
    std::optional<std::string> app;
    std::optional<CLISize> screen;
    std::string source;             // "accessibility" or "ocr"
    std::optional<bool> quickPass;  // true or absent
    std::optional<bool> mayBeOutOfDate;  // true or absent
    std::vector<CLIElement> elements;
    std::int64_t omitted = 0;
    std::int64_t offscreen = 0;
    std::int64_t underKeyboard = 0;
    std::optional<std::string> note;  // why the screen was read off its picture

    // The rows a listing of the tree shows on a screen of that size, with
    // the keyboard as one "Keys" row unless every key is asked for.
    static CLIElements from(const AccessibilityTree& tree, Size screen, const AccessibilityTree::ListOptions& options);
    bool operator==(const CLIElements&) const = default;
};

void to_json(nlohmann::json& j, const CLIElement& element);
void to_json(nlohmann::json& j, const CLIElements& elements);

}  // namespace tolvane
