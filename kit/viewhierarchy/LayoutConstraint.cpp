/*
 * Answers questions about a constraint's attributes, relation and origin, and hashes it. Attribute
 * facts come from one constant table indexed by the position of the enumeration case, which the
 * static name, isHorizontal and isSize functions share.
 */
#include "viewhierarchy/LayoutConstraint.h"

#include <array>

#include "foundation/Hashing.h"

namespace tolvane {

namespace {

// An attribute that is not horizontal need not be vertical: "none" has both flags false. Width is
// both horizontal and a size.
struct AttributeTraits {
    std::string_view name;
    bool horizontal;
    bool size;
};

// In the order of the enumeration's cases.
constexpr std::array<AttributeTraits, 25> attributeTraits{{
    {"none", false, false},
    {"left", true, false},
    {"right", true, false},
    {"top", false, false},
    {"bottom", false, false},
    {"leading", true, false},
    {"trailing", true, false},
    {"width", true, true},
    {"height", false, true},
    {"centerX", true, false},
    {"centerY", false, false},
    {"lastBaseline", false, false},
    {"firstBaseline", false, false},
    {"leftMargin", true, false},
    {"rightMargin", true, false},
    {"topMargin", false, false},
    {"bottomMargin", false, false},
    {"leadingMargin", true, false},
    {"trailingMargin", true, false},
    {"centerXWithinMargins", true, false},
    {"centerYWithinMargins", false, false},
    {"minX", true, false},
    {"minY", false, false},
    {"maxX", true, false},
    {"maxY", false, false},
}};

const AttributeTraits& traitsOf(LayoutConstraint::Attribute attribute) {
    // Indexes by the case's position, not its raw value: minX is at position 21 although its raw
    // value is 32, which would run past the 25 entries. A new case needs its row at the same
    // position.
    return attributeTraits[static_cast<std::size_t>(attribute)];
}

}  // namespace

std::size_t LayoutConstraint::Item::hashValue() const { return hashFields(objectID, className); }

std::size_t LayoutConstraint::hashValue() const {
    // Takes in the same fields that the defaulted operator== compares; the enumerations go in as
    // raw values.
    return hashFields(id, className, firstItem, rawValue(firstAttribute), rawValue(this->relation), secondItem,
                      rawValue(secondAttribute), multiplier, constant, priority, identifier, isActive);
}

std::string_view LayoutConstraint::name(Attribute attribute) { return traitsOf(attribute).name; }
bool LayoutConstraint::isHorizontal(Attribute attribute) { return traitsOf(attribute).horizontal; }
bool LayoutConstraint::isSize(Attribute attribute) { return traitsOf(attribute).size; }

std::string_view LayoutConstraint::symbol(Relation relation) {
    switch (relation) {
        case Relation::lessThanOrEqual: return "≤";
        case Relation::equal: return "=";
        case Relation::greaterThanOrEqual: return "≥";
    }
    return "=";
}

bool LayoutConstraint::involves(std::string_view objectID) const {
    // An absent item matches nothing, not even an empty id.
    return (firstItem && firstItem->objectID == objectID) || (secondItem && secondItem->objectID == objectID);
}

bool LayoutConstraint::isSystemGenerated() const {
    if (className.find("Autoresizing") != std::string::npos || className.find("ContentSize") != std::string::npos)
        return true;
    // Reached when the class name settles nothing; a constraint without an identifier then counts
    // as the app's.
    return identifier && (identifier->starts_with("UI") || identifier->starts_with("_UI"));
}

}  // namespace tolvane
