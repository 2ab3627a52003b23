/*
 * Turns the raw integer of an enumerated property into display text by two lookups, property name
 * first and then value. A nested table holds the rows: most come from literal lists, while those
 * for the two constraint attribute properties are taken from LayoutConstraint's own names. The
 * table is constant once built, and a miss in either lookup gives nullopt rather than a made-up
 * name.
 */
#include <array>
#include <utility>

#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::ViewHierarchyParser {

namespace {

using NameRows = std::map<std::int64_t, std::string>;

// Values may be negative or have gaps, hence a map rather than an array. If a value is listed
// twice, emplace keeps the first name and drops the later one without notice.
NameRows rowsFrom(std::initializer_list<std::pair<std::int64_t, const char*>> rows) {
    NameRows names;
    for (const auto& [value, name] : rows) names.emplace(value, name);
    return names;
}

NameRows attributeRows() {
    NameRows names;
    // Covers the unbroken run of raw values from 0 to 20. The attributes numbered 32, 33, 36 and
    // 37 lie beyond it and get no row.
    for (int raw = 0; raw <= 20; ++raw) {
        if (auto attribute = fromRawValue<LayoutConstraint::Attribute>(raw))
            names.emplace(raw, std::string(LayoutConstraint::name(*attribute)));
    }
    return names;
}

// The transparent comparator std::less<> lets enumerationName search with a string_view without
// first building a std::string. The type must stay the same as the one enumerationNames returns.
std::map<std::string, NameRows, std::less<>> buildEnumerationNames() {
    const auto orientations = rowsFrom(
        {{0, "Unknown"}, {1, "Portrait"}, {2, "Upside Down"}, {3, "Landscape Right"}, {4, "Landscape Left"}});
    const auto sizeClasses = rowsFrom({{0, "Unspecified"}, {1, "Compact"}, {2, "Regular"}});
    std::map<std::string, NameRows, std::less<>> table;
    // Keys are matched exactly, including case, so they must be spelled as callers pass them to
    // enumerationName.
    table["contentMode"] = rowsFrom({{0, "Scale To Fill"},
                                     {1, "Aspect Fit"},
                                     {2, "Aspect Fill"},
                                     {3, "Redraw"},
                                     {4, "Center"},
                                     {5, "Top"},
                                     {6, "Bottom"},
                                     {7, "Left"},
                                     {8, "Right"},
                                     {9, "Top Left"},
                                     {10, "Top Right"},
                                     {11, "Bottom Left"},
                                     {12, "Bottom Right"}});
    table["textAlignment"] = rowsFrom({{0, "Left"}, {1, "Center"}, {2, "Right"}, {3, "Justified"}, {4, "Natural"}});
    table["lineBreakMode"] = rowsFrom({{0, "Word Wrap"},
                                       {1, "Character Wrap"},
                                       {2, "Clip"},
                                       {3, "Truncate Head"},
                                       {4, "Truncate Tail"},
                                       {5, "Truncate Middle"}});
    table["baselineAdjustment"] = rowsFrom({{0, "Align Baselines"}, {1, "Align Centers"}, {2, "None"}});
    table["tintAdjustmentMode"] = rowsFrom({{0, "Automatic"}, {1, "Normal"}, {2, "Dimmed"}});
    table["traitCollectionUserInterfaceStyle"] = rowsFrom({{0, "Unspecified"}, {1, "Light"}, {2, "Dark"}});
    table["traitCollectionHorizontalSizeClass"] = sizeClasses;
    table["traitCollectionVerticalSizeClass"] = sizeClasses;
    // The unspecified case is -1 here and 0 is a real direction, unlike the size classes above,
    // where 0 is the unspecified one.
    table["traitCollectionLayoutDirection"] =
        rowsFrom({{-1, "Unspecified"}, {0, "Left to Right"}, {1, "Right to Left"}});
    table["semanticContentAttribute"] = rowsFrom({{0, "Unspecified"},
                                                  {1, "Playback"},
                                                  {2, "Spatial"},
                                                  {3, "Force Left to Right"},
                                                  {4, "Force Right to Left"}});
    table["axis"] = rowsFrom({{0, "Horizontal"}, {1, "Vertical"}});
    table["distribution"] = rowsFrom({{0, "Fill"},
                                      {1, "Fill Equally"},
                                      {2, "Fill Proportionally"},
                                      {3, "Equal Spacing"},
                                      {4, "Equal Centering"}});
    table["alignment"] = rowsFrom({{0, "Fill"},
                                   {1, "Leading"},
                                   {2, "First Baseline"},
                                   {3, "Center"},
                                   {4, "Trailing"},
                                   {5, "Last Baseline"}});
    // The numbering is particular to each property: Center is 0 here, 1 in textAlignment and 4 in
    // contentMode, so these lists cannot be merged.
    table["contentHorizontalAlignment"] =
        rowsFrom({{0, "Center"}, {1, "Left"}, {2, "Right"}, {3, "Fill"}, {4, "Leading"}, {5, "Trailing"}});
    table["contentVerticalAlignment"] = rowsFrom({{0, "Center"}, {1, "Top"}, {2, "Bottom"}, {3, "Fill"}});
    table["activationState"] =
        rowsFrom({{-1, "Unattached"}, {0, "Foreground Active"}, {1, "Foreground Inactive"}, {2, "Background"}});
    table["applicationState"] = rowsFrom({{0, "Active"}, {1, "Inactive"}, {2, "Background"}});
    table["borderStyle"] = rowsFrom({{0, "None"}, {1, "Line"}, {2, "Bezel"}, {3, "Rounded Rect"}});
    // The numbers skip 6, so enumerationName("buttonType", 6) gives nullopt while 7 gives "Close".
    table["buttonType"] = rowsFrom({{0, "Custom"},
                                    {1, "System"},
                                    {2, "Detail Disclosure"},
                                    {3, "Info Light"},
                                    {4, "Info Dark"},
                                    {5, "Contact Add"},
                                    {7, "Close"}});
    table["statusBarOrientation"] = orientations;
    table["interfaceOrientation"] = orientations;
    table["barStyle"] = rowsFrom({{0, "Default"}, {1, "Black"}});
    table["firstAttribute"] = attributeRows();
    table["secondAttribute"] = attributeRows();
    // Keyed by the raw values of LayoutConstraint::Relation, -1 to 1, not by the positions of its
    // cases. The signs repeat those of LayoutConstraint::symbol and have to be kept in step by
    // hand.
    table["relation"] = rowsFrom({{-1, "≤"}, {0, "="}, {1, "≥"}});
    return table;
}

}  // namespace

const std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>& enumerationNames() {
    // Built once, on first use, by whichever thread asks first.
    static const auto table = buildEnumerationNames();
    // The reference stays valid after the call because the table is a function-local static.
    return table;
}

// For example, "axis" with 1 gives "Vertical"; "axis" with 2 finds the property but no row, and an
// unknown property stops at the first lookup. Both misses look the same to the caller.
std::optional<std::string> enumerationName(std::string_view property, std::int64_t value) {
    const auto& table = enumerationNames();
    auto rows = table.find(property);
    if (rows == table.end()) return std::nullopt;
    auto row = rows->second.find(value);
    if (row == rows->second.end()) return std::nullopt;
    // Copies the name out, so the result does not depend on the table.
    return row->second;
}

}  // namespace tolvane::ViewHierarchyParser
