/*
 * Turns an accessibility tree into the element listing for the command-line tool. The tree picks
 * the rows and counts what it left out; each row then becomes one record, in the same order,
 * either from its node or as a summary of the keyboard's keys. The to_json overloads then write
 * the records, dropping absent fields.
 */
#include "clirecords/CLIElements.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

// An activation point this close to the frame's middle is where a tap goes
// anyway, so the record leaves it out.
constexpr double tapWorthGiving = 8;

// Folds false into absent, so putPresent writes the key only for true.
std::optional<bool> trueOrAbsent(bool flag) { return flag ? std::optional<bool>(true) : std::nullopt; }

}  // namespace

CLIElement CLIElement::from(const AccessibilityTree::Node& node) {
    CLIElement element;
    element.ref = node.ref();
    element.depth = node.depth;
    element.type = node.type;
    element.label = node.label;
    // A text equal to either the placeholder or the label is not given twice: label "Wi-Fi" with
    // value "Wi-Fi" leaves value absent.
    if (node.value != node.placeholder && node.value != node.label) element.value = node.value;
    element.identifier = node.identifier;
    element.placeholder = node.placeholder;
    element.url = node.url;
    if (node.frame) {
        const Rect f = node.frame->standardized();
        element.frame = CLIRect::of(f);
        // Measured before rounding, and strictly beyond the limit: with the middle at (100, 50), a
        // point at (104, 56) is about 7.2 away and is dropped, one at (106, 58) is 10 away and is
        // kept.
        if (const auto point = node.usableActivationPoint();
            point && std::hypot(point->x - f.midX(), point->y - f.midY()) > tapWorthGiving)
            element.tap = CLIPoint{toHalfPoint(point->x), toHalfPoint(point->y)};
    }
    element.selected = trueOrAbsent(node.isSelected);
    element.disabled = trueOrAbsent(!node.isEnabled);
    element.focused = trueOrAbsent(node.isFocused);
    // A known level wins; the Header trait alone gives 0, and any other node leaves heading
    // absent, so 0 and absent must stay distinct.
    if (node.headingLevel)
        element.heading = node.headingLevel;
    else if (node.hasTrait("Header"))
        element.heading = 0;
    element.on = node.isOn();
    return element;
}

CLIElements CLIElements::from(const AccessibilityTree& tree, Size screen,
                              const AccessibilityTree::ListOptions& options) {
    const auto listed = tree.listedRows(screen, options);
    CLIElements record;
    for (const auto& row : listed.rows) {
        if (row.kind == AccessibilityTree::ListedRow::Kind::keys) {
            // This row has no ref, frame or tap, so code reading the list must not expect them on
            // each row.
            CLIElement keys;
            keys.depth = row.node.depth;
            keys.type = "Keys";
            keys.label = row.keysSummary;
            record.elements.push_back(std::move(keys));
        } else {
            record.elements.push_back(CLIElement::from(row.node));
        }
    }
    record.app = tree.appName();
    record.screen = CLISize{toHalfPoint(screen.width), toHalfPoint(screen.height)};
    record.source = "accessibility";
    // Inverted: a full tree leaves the key out.
    record.quickPass = trueOrAbsent(!tree.isFull);
    record.mayBeOutOfDate = trueOrAbsent(tree.isLikelyStale);
    record.omitted = listed.omitted;
    // The tree's hidden and covered counts change names here, to offscreen and underKeyboard.
    record.offscreen = listed.hidden;
    record.underKeyboard = listed.covered;
    return record;
}

void to_json(nlohmann::json& j, const CLIElement& element) {
    j = nlohmann::json::object();
    putPresent(j, "ref", element.ref);
    putPresent(j, "depth", element.depth);
    j["type"] = element.type;
    putPresent(j, "label", element.label);
    putPresent(j, "value", element.value);
    putPresent(j, "identifier", element.identifier);
    putPresent(j, "placeholder", element.placeholder);
    putPresent(j, "url", element.url);
    putPresent(j, "frame", element.frame);
    putPresent(j, "tap", element.tap);
    putPresent(j, "selected", element.selected);
    putPresent(j, "disabled", element.disabled);
    putPresent(j, "focused", element.focused);
    putPresent(j, "heading", element.heading);
    putPresent(j, "on", element.on);
}

void to_json(nlohmann::json& j, const CLIElements& elements) {
    j = nlohmann::json::object();
    putPresent(j, "app", elements.app);
    putPresent(j, "screen", elements.screen);
    j["source"] = elements.source;
    putPresent(j, "quickPass", elements.quickPass);
    putPresent(j, "mayBeOutOfDate", elements.mayBeOutOfDate);
    // The list and the three counts are written even when empty or 0, unlike the optional keys
    // around them.
    j["elements"] = elements.elements;
    j["omitted"] = elements.omitted;
    j["offscreen"] = elements.offscreen;
    j["underKeyboard"] = elements.underKeyboard;
    putPresent(j, "note", elements.note);
}

}  // namespace tolvane
