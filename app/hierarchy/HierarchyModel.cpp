#include "hierarchy/HierarchyModel.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tolvane {

namespace {

// Leading and trailing blanks and tabs off; the filter is no filter when
// nothing else is left.
std::string trimmedQuery(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value of t in the fitted spacing, for a stack of n levels above 0.
double spacingBase(Size size, std::int64_t n) {
    return std::max(120.0, std::min(1.5 * size.height, size.width)) * 1.1 / static_cast<double>(n);
}

}  // namespace

HierarchyInspectorModel::HierarchyInspectorModel(ViewHierarchySnapshot snapshot, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)) {
    layout_ = HierarchyLayout(snapshot_, options_);
    levels_ = {0, std::max<std::int64_t>(layout_.maxLevel, 0)};
    spacing_ = fittedSpacing(snapshot_.screenSize, layout_.maxLevel);
    expanded_ = defaultExpansion(snapshot_);
    rebuildRows();
}

HierarchyInspectorModel::~HierarchyInspectorModel() = default;

double HierarchyInspectorModel::fittedSpacing(Size size, std::int64_t maxLevel) {
    if (maxLevel <= 0) return 24;
    const double t = spacingBase(size, maxLevel);
    if (t <= 6) return 6;
    return std::round(std::min(30.0, t));
}

double HierarchyInspectorModel::maximumSpacing(Size size, std::int64_t maxLevel) {
    if (maxLevel <= 0) return 90;
    const double a = std::max(120.0, std::max(size.width, size.height)) * 3 / static_cast<double>(maxLevel);
    const double t = spacingBase(size, maxLevel);
    const double b = t <= 6 ? 12 : 2 * std::round(std::min(30.0, t));
    return std::round(std::min(90.0, std::max(a, b)));
}

std::set<HierarchyInspectorModel::NodeID> HierarchyInspectorModel::defaultExpansion(
    const ViewHierarchySnapshot& snapshot) {
    std::set<NodeID> result;
    if (snapshot.nodes.size() <= 400) {
        for (const auto& node : snapshot.nodes)
            if (!node.children.empty() && !node.isHidden) result.insert(node.id);
        return result;
    }
    for (const auto root : snapshot.roots()) {
        result.insert(root);
        const ViewNode* current = snapshot.node(root);
        for (int step = 0; current && step < 40; ++step) {
            const ViewNode* lastVisible = nullptr;
            for (const auto child : current->children) {
                const auto* node = snapshot.node(child);
                if (node && !node->isHidden) lastVisible = node;
            }
            if (!lastVisible) break;
            result.insert(current->id);
            current = lastVisible;
        }
    }
    return result;
}

Size HierarchyInspectorModel::sizeOf(std::optional<NodeID> id) const {
    if (const auto* node = snapshot_.node(id)) return {node->frame.width(), node->frame.height()};
    return snapshot_.screenSize;
}

HierarchyInspectorModel::SpacingRange HierarchyInspectorModel::spacingRange() const {
    return {0, maximumSpacing(sizeOf(options_.focus), layout_.maxLevel)};
}

// ---- Plain fields

void HierarchyInspectorModel::setSelection(std::optional<NodeID> selection) {
    if (selection == selection_) return;
    selection_ = selection;
    Q_EMIT selectionChanged();
    if (selection_) reveal(*selection_);
    setHighlightedConstraint(std::nullopt);
    recomputeLines();
}

void HierarchyInspectorModel::setHovered(std::optional<NodeID> hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    Q_EMIT hoveredChanged();
}

void HierarchyInspectorModel::setContent(CanvasContent content) {
    if (content == content_) return;
    content_ = content;
    Q_EMIT contentChanged();
}

void HierarchyInspectorModel::setSpacing(double spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    Q_EMIT spacingChanged();
}

void HierarchyInspectorModel::setLevels(LevelRange levels) {
    if (levels == levels_) return;
    levels_ = levels;
    Q_EMIT levelsChanged();
}

void HierarchyInspectorModel::setShowConstraints(bool show) {
    if (show != showConstraints_) {
        showConstraints_ = show;
        Q_EMIT showConstraintsChanged();
    }
    recomputeLines();
}

void HierarchyInspectorModel::setIs3D(bool is3D) {
    if (is3D == is3D_) return;
    is3D_ = is3D;
    Q_EMIT is3DChanged();
}

void HierarchyInspectorModel::setFilter(std::string filter) {
    if (filter == filter_) return;
    filter_ = std::move(filter);
    Q_EMIT filterChanged();
    rebuildRows();
}

void HierarchyInspectorModel::setExpanded(std::set<NodeID> expanded) {
    if (expanded == expanded_) return;
    expanded_ = std::move(expanded);
    Q_EMIT expandedChanged();
    rebuildRows();
}

void HierarchyInspectorModel::setHighlightedConstraint(std::optional<std::string> id) {
    if (id == highlightedConstraint_) return;
    highlightedConstraint_ = std::move(id);
    Q_EMIT highlightedConstraintChanged();
}

void HierarchyInspectorModel::setOptions(HierarchyLayout::Options options) {
    if (options == options_) return;
    options_ = std::move(options);
    Q_EMIT optionsChanged();
    // Whether the levels shown cover the whole stack as it was.
    const bool whole = levels_.lower == 0 && levels_.upper >= layout_.maxLevel;
    setLayout(HierarchyLayout(snapshot_, options_));
    const auto top = std::max<std::int64_t>(layout_.maxLevel, 0);
    if (whole)
        setLevels({0, top});
    else
        setLevels({std::min(levels_.lower, top), std::min(levels_.upper, top)});
}

void HierarchyInspectorModel::setShowHiddenViews(bool show) {
    auto options = options_;
    options.showHiddenViews = show;
    setOptions(std::move(options));
}

void HierarchyInspectorModel::setShowClippedContent(bool show) {
    auto options = options_;
    options.showClippedContent = show;
    setOptions(std::move(options));
}

void HierarchyInspectorModel::setHidden(std::set<NodeID> hidden) {
    auto options = options_;
    options.hidden = std::move(hidden);
    setOptions(std::move(options));
}

// ---- Derived values

void HierarchyInspectorModel::setLayout(HierarchyLayout layout) {
    layout_ = std::move(layout);
    Q_EMIT layoutChanged();
}

void HierarchyInspectorModel::setLines(std::vector<ConstraintLine> lines) {
    if (lines == lines_) return;
    lines_ = std::move(lines);
    Q_EMIT linesChanged();
}

void HierarchyInspectorModel::recomputeLines() {
    if (showConstraints_ && selection_ && snapshot_.source == ViewHierarchySnapshot::Source::views)
        setLines(snapshot_.constraintLines(*selection_));
    else
        setLines({});
}

void HierarchyInspectorModel::rebuildRows() {
    std::vector<Row> rows;
    const std::string query = trimmedQuery(filter_);
    if (query.empty()) {
        std::function<void(NodeID, std::int64_t)> visit = [&](NodeID id, std::int64_t depth) {
            const auto* node = snapshot_.node(id);
            if (!node) return;
            const bool open = expanded_.contains(id);
            rows.push_back({id, depth, !node->children.empty(), open, true});
            if (open)
                for (const auto child : node->children) visit(child, depth + 1);
        };
        for (const auto root : snapshot_.roots()) visit(root, 0);
    } else {
        std::set<NodeID> matched;
        std::set<NodeID> kept;
        for (const auto& node : snapshot_.nodes) {
            if (!node.matches(query)) continue;
            matched.insert(node.id);
            kept.insert(node.id);
            for (const auto ancestor : snapshot_.ancestors(node.id)) kept.insert(ancestor);
        }
        std::function<void(NodeID, std::int64_t)> visit = [&](NodeID id, std::int64_t depth) {
            const auto* node = snapshot_.node(id);
            if (!node || !kept.contains(id)) return;
            rows.push_back({id, depth, !node->children.empty(), true, matched.contains(id)});
            for (const auto child : node->children) visit(child, depth + 1);
        };
        for (const auto root : snapshot_.roots()) visit(root, 0);
    }
    if (rows == rows_) return;
    rows_ = std::move(rows);
    Q_EMIT rowsChanged();
}

void HierarchyInspectorModel::showWholeStack() {
    setLevels({0, std::max<std::int64_t>(layout_.maxLevel, 0)});
}

// ---- Operations

void HierarchyInspectorModel::step(HierarchyStep step) {
    const auto* node = snapshot_.node(selection_);
    if (!node) {
        const auto roots = snapshot_.roots();
        setSelection(roots.empty() ? std::nullopt : std::optional<NodeID>(roots.front()));
        return;
    }
    switch (step) {
        case HierarchyStep::parent:
            if (node->parent) setSelection(node->parent);
            return;
        case HierarchyStep::firstChild:
            if (!node->children.empty()) {
                auto expanded = expanded_;
                expanded.insert(node->id);
                setExpanded(std::move(expanded));
                setSelection(node->children.front());
            }
            return;
        case HierarchyStep::previousSibling:
        case HierarchyStep::nextSibling: {
            const auto* parent = snapshot_.node(node->parent);
            const std::vector<NodeID> siblings = parent ? parent->children : snapshot_.roots();
            const auto at = std::find(siblings.begin(), siblings.end(), node->id);
            if (at == siblings.end()) return;
            const auto index = at - siblings.begin();
            const auto target = step == HierarchyStep::nextSibling ? index + 1 : index - 1;
            if (target < 0 || target >= static_cast<std::ptrdiff_t>(siblings.size())) return;
            setSelection(siblings[static_cast<std::size_t>(target)]);
            return;
        }
    }
}

void HierarchyInspectorModel::focus(NodeID on) {
    auto options = options_;
    options.focus = on;
    setOptions(options);
    options = options_;
    for (const auto id : snapshot_.subtree(on)) options.hidden.erase(id);
    setOptions(std::move(options));
    setSelection(on);
    reveal(on);
    auto expanded = expanded_;
    expanded.insert(on);
    setExpanded(std::move(expanded));
    showWholeStack();
    setSpacing(fittedSpacing(sizeOf(on), layout_.maxLevel));
}

void HierarchyInspectorModel::showAllViews() {
    if (!options_.focus) return;
    auto options = options_;
    options.focus.reset();
    setOptions(std::move(options));
    showWholeStack();
    setSpacing(fittedSpacing(snapshot_.screenSize, layout_.maxLevel));
}

void HierarchyInspectorModel::hide(NodeID id) {
    auto hidden = options_.hidden;
    hidden.insert(id);
    setHidden(std::move(hidden));
    if (selection_ && snapshot_.isAncestor(id, *selection_)) {
        const auto* node = snapshot_.node(id);
        setSelection(node ? node->parent : std::nullopt);
    }
}

void HierarchyInspectorModel::reveal(NodeID id) {
    auto expanded = expanded_;
    for (const auto ancestor : snapshot_.ancestors(id)) expanded.insert(ancestor);
    setExpanded(std::move(expanded));
}

void HierarchyInspectorModel::toggle(NodeID id) {
    auto expanded = expanded_;
    if (!expanded.erase(id)) expanded.insert(id);
    setExpanded(std::move(expanded));
}

void HierarchyInspectorModel::toggleSubtree(NodeID id) {
    auto expanded = expanded_;
    const bool open = expanded.contains(id);
    for (const auto each : snapshot_.subtree(id)) {
        if (open)
            expanded.erase(each);
        else
            expanded.insert(each);
    }
    setExpanded(std::move(expanded));
}

bool HierarchyInspectorModel::isHiddenByUser(NodeID id) const {
    if (options_.hidden.contains(id)) return true;
    for (const auto ancestor : snapshot_.ancestors(id))
        if (options_.hidden.contains(ancestor)) return true;
    return false;
}

void HierarchyInspectorModel::replaceSnapshot(ViewHierarchySnapshot snapshot) {
    std::optional<std::string> selectedObject;
    if (const auto* node = snapshot_.node(selection_)) selectedObject = node->objectID;
    std::set<std::string> openObjects;
    for (const auto id : expanded_)
        if (const auto* node = snapshot_.node(id)) openObjects.insert(node->objectID);

    snapshot_ = std::move(snapshot);
    Q_EMIT snapshotChanged();
    auto options = options_;
    options.focus.reset();
    setOptions(options);
    options = options_;
    options.hidden.clear();
    setOptions(std::move(options));
    setLayout(HierarchyLayout(snapshot_, options_));
    showWholeStack();
    setSpacing(std::min(spacing_, spacingRange().upper));

    auto expanded = defaultExpansion(snapshot_);
    for (const auto& node : snapshot_.nodes)
        if (openObjects.contains(node.objectID)) expanded.insert(node.id);
    // Written without the rows' rebuild: they are built once below, in
    // every case.
    if (expanded != expanded_) {
        expanded_ = std::move(expanded);
        Q_EMIT expandedChanged();
    }
    std::optional<NodeID> selection;
    if (selectedObject)
        if (const auto* node = snapshot_.nodeForObject(*selectedObject)) selection = node->id;
    if (selection != selection_) {
        selection_ = selection;
        Q_EMIT selectionChanged();
        if (selection_) {
            auto open = expanded_;
            for (const auto ancestor : snapshot_.ancestors(*selection_)) open.insert(ancestor);
            if (open != expanded_) {
                expanded_ = std::move(open);
                Q_EMIT expandedChanged();
            }
        }
        setHighlightedConstraint(std::nullopt);
    }
    rebuildRows();
    recomputeLines();
}

std::string HierarchyInspectorModel::frameText(const Rect& frame) {
    return "(" + PropertyValue::format(frame.minX()) + ", " + PropertyValue::format(frame.minY()) + ", " +
           PropertyValue::format(frame.width()) + ", " + PropertyValue::format(frame.height()) + ")";
}

}  // namespace tolvane
