#pragma once
// The whole state of one view-hierarchy window: the snapshot it shows, its
// layout into layers, the selected and the hovered view, the outline's rows,
// filter and expanded views, the canvas options and the selected view's
// constraint lines. The outline, the canvas, the controls, the node
// inspector, the menus and the commands all read and change this one object
// on the main thread.
//
// Every write of a value equal to the current one changes nothing and tells
// nobody; writes of the snapshot and the layout always tell. The derived
// values (layout, rows, lines) are current whenever an operation returns.
//
//   HierarchyInspectorModel model(snapshot);
//   connect(&model, &HierarchyInspectorModel::rowsChanged, view, [...]);
//   model.setSelection(12);  // reveals it in the outline, recomputes the lines
#include <QtCore/QObject>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hierarchy/CanvasContent.h"
#include "hierarchy/CanvasController.h"
#include "hierarchy/HierarchyStep.h"
#include "viewhierarchy/ConstraintLine.h"
#include "viewhierarchy/HierarchyLayout.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

class QMenu;
class QWidget;

namespace tolvane {

class HierarchyInspectorModel : public QObject {
    Q_OBJECT
  public:
    using NodeID = std::int64_t;

    // One visible row of the outline.
    struct Row {
        NodeID id = 0;
        std::int64_t indent = 0;  // 0 for a root
        bool hasChildren = false;
        bool isExpanded = false;  // its children follow it
        bool matches = true;      // the node itself matches the filter
        bool operator==(const Row&) const = default;
    };

    // The levels of the stack shown, both ends included.
    struct LevelRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const LevelRange&) const = default;
    };
    struct SpacingRange {
        double lower = 0;
        double upper = 0;
        bool operator==(const SpacingRange&) const = default;
    };

    explicit HierarchyInspectorModel(ViewHierarchySnapshot snapshot, QObject* parent = nullptr);
    ~HierarchyInspectorModel() override;

    const ViewHierarchySnapshot& snapshot() const { return snapshot_; }
    std::optional<NodeID> selection() const { return selection_; }
    std::optional<NodeID> hovered() const { return hovered_; }
    CanvasContent content() const { return content_; }
    double spacing() const { return spacing_; }
    LevelRange levels() const { return levels_; }
    bool showConstraints() const { return showConstraints_; }
    bool is3D() const { return is3D_; }
    const std::string& filter() const { return filter_; }
    const std::set<NodeID>& expanded() const { return expanded_; }
    const std::optional<std::string>& highlightedConstraint() const { return highlightedConstraint_; }
    const HierarchyLayout::Options& options() const { return options_; }
    const HierarchyLayout& layout() const { return layout_; }
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<ConstraintLine>& lines() const { return lines_; }
    CanvasController& controller() { return controller_; }

    // A different node (or none) reveals the new one in the outline, clears
    // the highlighted constraint and recomputes the lines.
    void setSelection(std::optional<NodeID> selection);
    void setHovered(std::optional<NodeID> hovered);
    void setContent(CanvasContent content);
    void setSpacing(double spacing);
    void setLevels(LevelRange levels);
    // Every write, also of the current value, recomputes the lines.
    void setShowConstraints(bool show);
    void setIs3D(bool is3D);
    // Rebuilds the rows.
    void setFilter(std::string filter);
    void setExpanded(std::set<NodeID> expanded);
    void setHighlightedConstraint(std::optional<std::string> id);
    // Lays the snapshot out again; a range of levels that covered the whole
    // stack keeps covering it, a partial one is only cut down to it.
    void setOptions(HierarchyLayout::Options options);
    void setShowHiddenViews(bool show);
    void setShowClippedContent(bool show);
    // The views hidden in the inspector; empty shows them all again.
    void setHidden(std::set<NodeID> hidden);

    // From 0 to the largest spacing allowed for the layout and the focus.
    SpacingRange spacingRange() const;

    // Moves the selection in the tree; with nothing selected, selects the
    // first root.
    void step(HierarchyStep step);
    // Shows the node's subtree alone (its hidden marks cleared), selects and
    // opens it, shows every level and fits the spacing to it.
    void focus(NodeID on);
    // Ends the focus; nothing without one.
    void showAllViews();
    // Hides the node's subtree in the canvas; a selection inside it moves to
    // the node's parent.
    void hide(NodeID id);
    // Opens every ancestor of the node in the outline.
    void reveal(NodeID id);
    void toggle(NodeID id);
    // Opens or closes the node and everything under it at once.
    void toggleSubtree(NodeID id);
    // The node or one of its ancestors is hidden in the inspector.
    bool isHiddenByUser(NodeID id) const;
    // A new capture of the same app: the focus and the hidden views end,
    // the selected view and the open rows are kept by their object ids, and
    // the spacing never grows.
    void replaceSnapshot(ViewHierarchySnapshot snapshot);

    // The node's context menu, built afresh from the state now; empty for
    // an id that names no node. The caller owns it.
    QMenu* menu(NodeID id, QWidget* parent = nullptr);

    // The spacing that fits a size into the window for a stack of that
    // many levels above 0 (6 to 30; 24 without levels above 0), and the
    // largest spacing allowed for it.
    static double fittedSpacing(Size size, std::int64_t maxLevel);
    static double maximumSpacing(Size size, std::int64_t maxLevel);
    // What the outline opens at first: every visible parent of a snapshot
    // of at most 400 nodes, else one chain down each root.
    static std::set<NodeID> defaultExpansion(const ViewHierarchySnapshot& snapshot);
    // The frame as "(x, y, width, height)".
    static std::string frameText(const Rect& frame);

  Q_SIGNALS:
    void snapshotChanged();
    void selectionChanged();
    void hoveredChanged();
    void contentChanged();
    void spacingChanged();
    void levelsChanged();
    void showConstraintsChanged();
    void is3DChanged();
    void filterChanged();
    void expandedChanged();
    void highlightedConstraintChanged();
    void optionsChanged();
    void layoutChanged();
    void rowsChanged();
    void linesChanged();

  private:
    void setLayout(HierarchyLayout layout);
    void setLines(std::vector<ConstraintLine> lines);
    void rebuildRows();
    void recomputeLines();
    void showWholeStack();
    Size sizeOf(std::optional<NodeID> node) const;

    ViewHierarchySnapshot snapshot_;
    std::optional<NodeID> selection_;
    std::optional<NodeID> hovered_;
    CanvasContent content_ = CanvasContent::both;
    double spacing_ = 24;
    LevelRange levels_;
    bool showConstraints_ = true;
    bool is3D_ = true;
    std::string filter_;
    std::set<NodeID> expanded_;
    std::optional<std::string> highlightedConstraint_;
    HierarchyLayout::Options options_;
    HierarchyLayout layout_;
    std::vector<Row> rows_;
    std::vector<ConstraintLine> lines_;
    CanvasController controller_;
};

}  // namespace tolvane
