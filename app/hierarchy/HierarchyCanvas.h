#pragma once
// What the canvas pane hands the layered scene on every change of the
// inspector model: the state to draw and the callbacks that carry clicks,
// hover, double-clicks, arrow keys, Escape and right-clicks back to the
// model. The pane makes the scene once with `makeView` and applies a new
// canvas to it at every update; the scene's comparison decides what is
// redrawn, so a change of hover or selection alone never rebuilds planes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hierarchy/CanvasContent.h"
#include "hierarchy/HierarchySceneView.h"
#include "hierarchy/HierarchyStep.h"
#include "viewhierarchy/ConstraintLine.h"
#include "viewhierarchy/HierarchyLayout.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

class QWidget;

namespace tolvane {

class CanvasController;

struct HierarchyCanvas {
    // The model's snapshot, read while the canvas is applied; none draws
    // nothing.
    const ViewHierarchySnapshot* snapshot = nullptr;
    HierarchyLayout layout;
    CanvasContent content = CanvasContent::both;
    double spacing = 24;
    LevelRange levels;
    std::optional<std::int64_t> selection;
    // The node to hover while the pointer is outside the scene.
    std::optional<std::int64_t> hovered;
    std::vector<ConstraintLine> lines;
    std::optional<std::string> highlightedLine;
    std::optional<std::int64_t> focus;
    // The model's handle on the scene; it outlives every canvas made from it.
    CanvasController* controller = nullptr;
    std::function<void(std::optional<std::int64_t>)> onSelect;
    std::function<void(std::optional<std::int64_t>)> onHover;
    std::function<void(std::int64_t)> onFocus;
    std::function<void(HierarchyStep)> onStep;
    std::function<void()> onEscape;
    HierarchySceneView::MenuProvider menu;

    // A new scene, which the controller is connected to.
    HierarchySceneView* makeView(QWidget* parent = nullptr) const;
    // Hands the scene this canvas's callbacks and state.
    void apply(HierarchySceneView& scene) const;
};

}  // namespace tolvane
