#include "hierarchy/HierarchyCanvas.h"

#include "hierarchy/CanvasController.h"

namespace tolvane {

HierarchySceneView* HierarchyCanvas::makeView(QWidget* parent) const {
    auto* scene = new HierarchySceneView(parent);
    if (controller) controller->setView(scene);
    return scene;
}

void HierarchyCanvas::apply(HierarchySceneView& scene) const {
    scene.onSelect = onSelect;
    scene.onHover = onHover;
    scene.onFocus = onFocus;
    scene.onStep = onStep;
    scene.onEscape = onEscape;
    scene.menuProvider = menu;
    scene.update(snapshot, layout, content, spacing, levels, selection, lines, highlightedLine, focus);
    // The pointer's hover wins over the outline's while it is inside.
    if (!scene.pointerInside() && hovered != scene.hovered()) {
        scene.setHovered(hovered);
        scene.restyle();
    }
}

}  // namespace tolvane
