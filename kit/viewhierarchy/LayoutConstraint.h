#pragma once
// One Auto Layout constraint of the app as the view debugger reported it:
// "first.attribute relation second.attribute × multiplier + constant", with
// its priority and whether it is active. Items are views or layout guides,
// named by their object ids.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct LayoutConstraint {
    struct Item {
        std::string objectID;  // a view's or a layout guide's
        std::string className;

        bool operator==(const Item&) const = default;
        std::size_t hashValue() const;
    };

    // Raw values are the platform's attribute numbers.
    enum class Attribute {
        notAnAttribute,
        left,
        right,
        top,
        bottom,
        leading,
        trailing,
        width,
        height,
        centerX,
        centerY,
        lastBaseline,
        firstBaseline,
        leftMargin,
        rightMargin,
        topMargin,
        bottomMargin,
        leadingMargin,
        trailingMargin,
        centerXWithinMargins,
        centerYWithinMargins,
        minX,
        minY,
        maxX,
        maxY,
    };

    // Raw values are the platform's relation numbers.
    enum class Relation { lessThanOrEqual, equal, greaterThanOrEqual };

    std::string id;  // the constraint's address in the app
    std::string className;
    std::optional<Item> firstItem;
    Attribute firstAttribute = Attribute::notAnAttribute;
    Relation relation = Relation::equal;
    std::optional<Item> secondItem;  // none for a constant-only constraint
    Attribute secondAttribute = Attribute::notAnAttribute;
    double multiplier = 1;
    double constant = 0;  // points
    double priority = 1000;  // 1000 is required
    std::optional<std::string> identifier;
    bool isActive = true;

    bool operator==(const LayoutConstraint&) const = default;
    std::size_t hashValue() const;

    // "left", "centerX" and so on; "none" for notAnAttribute.
    static std::string_view name(Attribute attribute);
    static bool isHorizontal(Attribute attribute);
    // Width and height.
    static bool isSize(Attribute attribute);
    // "≤", "=" or "≥".
    static std::string_view symbol(Relation relation);

    bool isHorizontal() const { return isHorizontal(firstAttribute); }
    // Whether either item is the object with this id.
    bool involves(std::string_view objectID) const;
    // Made by the system (autoresizing masks, content sizes, UIKit's own
    // identifiers) rather than by the app.
    bool isSystemGenerated() const;

    // The constraint on one line, such as "self.leading = superview.leading
    // + 16", with its items named by `name`.
    std::string formula(const std::function<std::string(const Item&)>& name) const;
};

template <>
struct EnumTraits<LayoutConstraint::Attribute> {
    using A = LayoutConstraint::Attribute;
    static constexpr EnumTable<A, int, 25> table{{{
        {A::notAnAttribute, 0},
        {A::left, 1},
        {A::right, 2},
        {A::top, 3},
        {A::bottom, 4},
        {A::leading, 5},
        {A::trailing, 6},
        {A::width, 7},
        {A::height, 8},
        {A::centerX, 9},
        {A::centerY, 10},
        {A::lastBaseline, 11},
        {A::firstBaseline, 12},
        {A::leftMargin, 13},
        {A::rightMargin, 14},
        {A::topMargin, 15},
        {A::bottomMargin, 16},
        {A::leadingMargin, 17},
        {A::trailingMargin, 18},
        {A::centerXWithinMargins, 19},
        {A::centerYWithinMargins, 20},
        {A::minX, 32},
        {A::minY, 33},
        {A::maxX, 36},
        {A::maxY, 37},
    }}};
};

template <>
struct EnumTraits<LayoutConstraint::Relation> {
    using R = LayoutConstraint::Relation;
    static constexpr EnumTable<R, int, 3> table{{{
        {R::lessThanOrEqual, -1},
        {R::equal, 0},
        {R::greaterThanOrEqual, 1},
    }}};
};

}  // namespace tolvane
