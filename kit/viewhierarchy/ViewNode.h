#pragma once
// One window, view or accessibility element of a captured view tree, with
// its rectangles, flags, picture, properties and constraints.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "viewhierarchy/PropertyValue.h"
#include "viewhierarchy/ViewImage.h"

namespace tolvane {

struct ViewNode {
    enum class Kind { window, view, element };

    // How to draw a node that has no picture.
    struct Appearance {
        std::optional<ColorValue> background;
        double cornerRadius = 0;  // points
        double borderWidth = 0;
        std::optional<ColorValue> borderColor;

        bool operator==(const Appearance&) const = default;
        std::size_t hashValue() const { return hashFields(background, cornerRadius, borderWidth, borderColor); }
    };

    std::int64_t id = 0;   // the position in the snapshot's nodes
    std::string objectID;  // the object's identity in the app; may be empty
    std::string className;
    Kind kind = Kind::view;
    std::optional<std::int64_t> parent;
    std::vector<std::int64_t> children;
    std::int64_t depth = 0;
    Rect frame;       // on the screen, points
    Rect localFrame;  // in the parent's coordinates, as the app reports it
    Rect bounds;
    bool isHidden = false;
    double alpha = 1;
    bool clipsToBounds = false;
    std::shared_ptr<const ViewImage> image;
    std::optional<std::string> title;  // the visible text
    std::optional<std::string> viewController;
    bool hasAmbiguousLayout = false;
    std::vector<std::string> affectingConstraintIDs;
    std::vector<std::string> ownedConstraintIDs;
    std::optional<EdgeInsets> layoutMargins;
    std::vector<PropertySection> sections;
    std::optional<std::string> debugDescription;
    std::optional<Appearance> appearance;

    ViewNode() = default;
    // A missing local frame is the frame; missing bounds are the frame's
    // size at the origin.
    ViewNode(std::int64_t id, std::string objectID, std::string className, Kind kind, std::optional<std::int64_t> parent,
             std::vector<std::int64_t> children, std::int64_t depth, Rect frame, std::optional<Rect> localFrame,
             std::optional<Rect> bounds, bool isHidden, double alpha, bool clipsToBounds,
             std::shared_ptr<const ViewImage> image, std::optional<std::string> title,
             std::optional<std::string> viewController, bool hasAmbiguousLayout,
             std::vector<std::string> affectingConstraintIDs, std::vector<std::string> ownedConstraintIDs,
             std::optional<EdgeInsets> layoutMargins, std::vector<PropertySection> sections,
             std::optional<std::string> debugDescription, std::optional<Appearance> appearance);

    // The first property with exactly that name, sections in order.
    const Property* property(const std::string& name) const;
    // Whether the node shows something within `radius` of a screen point:
    // its picture there, or without one, a leaf's visible background.
    bool drawsContent(Point near, double radius) const;

    // The last part of a mangled, generic or qualified class name;
    // "Object" when nothing is left.
    static std::string shortName(const std::string& className);
    std::string shortClassName() const { return shortName(className); }
    // The short class name, then " – " and the title when it has one.
    std::string displayName() const;
    // Whether the filter (blanks and tabs trimmed; empty matches all) is in
    // the class, address, title, view controller, or an identifier, label,
    // value or placeholder property, ignoring case and diacritics.
    bool matches(const std::string& filter) const;
};

template <>
struct EnumTraits<ViewNode::Kind> {
    static constexpr EnumTable<ViewNode::Kind, std::string_view, 3> table{{{
        {ViewNode::Kind::window, "window"},
        {ViewNode::Kind::view, "view"},
        {ViewNode::Kind::element, "element"},
    }}};
};

}  // namespace tolvane
