#pragma once
// One captured view tree of the app in front on a device: every window, view
// or accessibility element as a node with its rectangles, flags, picture,
// properties and constraints, and what is known about the app, the screen
// and the capture. A node's id is its position in `nodes`; agents name it
// "v" and that id.
//
// Producers build the nodes parent first (a parent's index is lower than its
// children's), keep `parent` and `children` consistent, and then make the
// snapshot with the full constructor, which indexes the nodes by object id
// and the constraints by item once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "viewhierarchy/LayoutConstraint.h"
#include "viewhierarchy/LayoutGuide.h"
#include "viewhierarchy/ViewNode.h"

namespace tolvane {

struct ConstraintLine;

struct ViewHierarchySnapshot {
    enum class Source {
        views,          // the app's own views, read through the debugger or a view dump
        accessibility,  // accessibility elements only
    };

    Uuid id;
    Source source = Source::views;
    std::string deviceName;
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::int64_t> pid;
    Clock::WallTime capturedAt;
    Size screenSize;
    double screenScale = 1;
    std::vector<ViewNode> nodes;
    std::map<std::string, LayoutConstraint> constraints;  // by constraint id
    std::map<std::string, LayoutGuide> layoutGuides;      // by guide id
    std::vector<AgentText> noteTexts;  // how it was read and what it lacks
    std::optional<std::string> tip;    // a hint for the user
    double duration = 0;               // seconds the capture took

    ViewHierarchySnapshot() = default;
    ViewHierarchySnapshot(Uuid id, Source source, std::string deviceName, std::string appName,
                          std::optional<std::string> bundleID, std::optional<std::int64_t> pid,
                          Clock::WallTime capturedAt, Size screenSize, double screenScale, std::vector<ViewNode> nodes,
                          std::map<std::string, LayoutConstraint> constraints,
                          std::map<std::string, LayoutGuide> layoutGuides, std::vector<AgentText> notes,
                          double duration);

    // The node index of each object id (the first node of an id keeps it).
    const std::map<std::string, std::int64_t>& nodesByObject() const { return nodesByObject_; }
    // For each object id, the ids of the constraints that have it as an
    // item, in ascending order.
    const std::map<std::string, std::vector<std::string>>& constraintsByItem() const { return constraintsByItem_; }

    // A copy in which no node keeps its picture; everything else stays.
    ViewHierarchySnapshot withoutPictures() const;
    bool hasPictures() const;

    // The node at an index; null for none, a negative index or one past the
    // end.
    const ViewNode* node(std::optional<std::int64_t> index) const;
    const ViewNode* nodeForObject(const std::string& objectID) const;
    // The node and all its descendants, depth first, the last child's
    // branch first; empty for a bad index.
    std::vector<std::int64_t> subtree(std::int64_t of) const;
    std::vector<std::int64_t> roots() const;
    // The parent first, up to a root.
    std::vector<std::int64_t> ancestors(std::int64_t of) const;
    // The same node, or one of its ancestors.
    bool isAncestor(std::int64_t ancestor, std::int64_t of) const;
    std::vector<std::int64_t> ambiguousNodes() const;
    // The constraints the node names as affecting it (active or not), then
    // the active ones that have it as an item, each once.
    std::vector<LayoutConstraint> constraintsAffecting(std::int64_t node) const;
    // The frame of the node or layout guide that the item names.
    std::optional<Rect> frame(const LayoutConstraint::Item& item) const;
    std::vector<std::string> notes() const;
    std::vector<std::string> localizedNotes() const;

    // The item's name in a constraint seen from a node: "self",
    // "superview", "superview.safeArea", a quoted title or a short class.
    std::string name(const LayoutConstraint::Item& item, std::optional<std::int64_t> relativeTo) const;

    // The lines the 3D view window draws for the active constraints the app
    // made that place the node; empty for a bad index.
    std::vector<ConstraintLine> constraintLines(std::int64_t node) const;

    // The texts for agents: a header (whose views, how read, how old), then
    // the views one a line with their refs, indented by depth, or the
    // filtered ones with their parents, at most `maxViews` of them.
    std::string agentOutline(const std::optional<std::string>& filter, std::int64_t maxViews, bool android,
                             Clock::WallTime now) const;
    // Everything about one view under the header: frames, state, relatives,
    // view controller and properties. `view` must be a valid index.
    std::string agentText(std::int64_t view, bool android, Clock::WallTime now) const;

private:
    void buildIndexes();
    std::vector<std::string> agentHeader(bool android, Clock::WallTime now) const;
    std::string agentLine(const ViewNode& node) const;
    std::optional<ConstraintLine> constraintLine(const LayoutConstraint& constraint, const ViewNode& node) const;
    EdgeInsets layoutMargins(const LayoutConstraint::Item& item) const;

    std::map<std::string, std::int64_t> nodesByObject_;
    std::map<std::string, std::vector<std::string>> constraintsByItem_;
};

template <>
struct EnumTraits<ViewHierarchySnapshot::Source> {
    static constexpr EnumTable<ViewHierarchySnapshot::Source, std::string_view, 2> table{{{
        {ViewHierarchySnapshot::Source::views, "views"},
        {ViewHierarchySnapshot::Source::accessibility, "accessibility"},
    }}};
};

// A capture of a device that is being captured already (from the user's 3D
// button, say) is refused rather than run twice.
class ViewInspectorBusy : public TolvaneError {
public:
    explicit ViewInspectorBusy(std::string deviceName);
    const std::string& deviceName() const { return deviceName_; }

private:
    std::string deviceName_;
};

}  // namespace tolvane
