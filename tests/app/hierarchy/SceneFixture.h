#pragma once
// Snapshots for the layered scene's tests, made of the framework's own
// types: nodes with frames, pictures of solid or partly transparent pixels,
// background colours, and the real layout of them.
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "QtTestSupport.h"
#include "hierarchy/HierarchyCanvas.h"
#include "hierarchy/HierarchySceneView.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/HierarchyLayout.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "viewhierarchy/ViewImage.h"

namespace tolvane::scenetest {

// A picture of `size` pixels in one colour, clear where `clear` (pixel
// coordinates, rows from the top) says.
inline std::shared_ptr<const ViewImage> scenePicture(int width, int height, QColor color,
                                                     std::optional<QRect> clear = std::nullopt) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &picture->pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            const bool isClear = clear && clear->contains(x, y);
            pixel[0] = std::uint8_t(color.red());
            pixel[1] = std::uint8_t(color.green());
            pixel[2] = std::uint8_t(color.blue());
            pixel[3] = isClear ? 0 : 255;
        }
    auto image = std::make_shared<ViewImage>();
    image->picture = std::move(picture);
    image->hasAlpha = clear.has_value();
    return image;
}

struct SceneNodeShape {
    Rect frame;
    std::optional<std::int64_t> parent;
    std::shared_ptr<const ViewImage> image;
    std::optional<ColorValue> background;
    double cornerRadius = 0;
    bool ambiguous = false;
    std::string className = "UIView";
};

inline SceneNodeShape sceneShape(Rect frame, std::optional<std::int64_t> parent,
                                 std::shared_ptr<const ViewImage> image = nullptr,
                                 std::optional<ColorValue> background = std::nullopt,
                                 double cornerRadius = 0) {
    SceneNodeShape shape;
    shape.frame = frame;
    shape.parent = parent;
    shape.image = std::move(image);
    shape.background = background;
    shape.cornerRadius = cornerRadius;
    return shape;
}

inline ViewHierarchySnapshot sceneSnapshotOf(const std::vector<SceneNodeShape>& shapes,
                                             Size screen = {100, 200}, Uuid id = Uuid::random(),
                                             Clock::WallTime capturedAt = {}) {
    std::vector<ViewNode> nodes;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& shape = shapes[i];
        ViewNode node;
        node.id = std::int64_t(i);
        node.objectID = "0x" + std::to_string(1000 + i);
        node.className = shape.className;
        node.kind = shape.parent ? ViewNode::Kind::view : ViewNode::Kind::window;
        node.frame = node.localFrame = shape.frame;
        node.bounds = Rect(0, 0, shape.frame.width(), shape.frame.height());
        node.parent = shape.parent;
        node.image = shape.image;
        node.hasAmbiguousLayout = shape.ambiguous;
        if (shape.background) {
            ViewNode::Appearance appearance;
            appearance.background = shape.background;
            appearance.cornerRadius = shape.cornerRadius;
            node.appearance = appearance;
        }
        if (node.parent) {
            node.depth = nodes[std::size_t(*node.parent)].depth + 1;
            nodes[std::size_t(*node.parent)].children.push_back(node.id);
        }
        nodes.push_back(std::move(node));
    }
    return ViewHierarchySnapshot(id, ViewHierarchySnapshot::Source::views, "Phone", "App", std::nullopt,
                                 std::nullopt, capturedAt, screen, 1, std::move(nodes), {}, {}, {}, 0);
}

inline const ColorValue sceneBlue{std::nullopt, 0, 0, 1, 1};

// A window of 100 × 200 points with an opaque red picture; on it (level 1)
// a view at (10, 10, 80, 80) whose picture is green on its right half and
// clear on its left, and a childless view at (20, 120, 60, 60) without a
// picture, filled blue with corners of 8.
inline std::vector<SceneNodeShape> sceneStackShapes() {
    return {
        sceneShape(Rect(0, 0, 100, 200), std::nullopt, scenePicture(100, 200, Qt::red)),
        sceneShape(Rect(10, 10, 80, 80), 0, scenePicture(80, 80, Qt::green, QRect(0, 0, 40, 80))),
        sceneShape(Rect(20, 120, 60, 60), 0, nullptr, sceneBlue, 8),
    };
}

// A scene of its own size, shown, with the state the wrapper would give it.
struct SceneRig {
    std::shared_ptr<const ViewHierarchySnapshot> snapshot;
    HierarchyLayout layout;
    std::unique_ptr<HierarchySceneView> scene;
    HierarchyCanvas canvas;

    explicit SceneRig(ViewHierarchySnapshot shot, QSize size = QSize(200, 400),
                      HierarchyLayout::Options options = {}) {
        testing::qtApplication();
        snapshot = std::make_shared<const ViewHierarchySnapshot>(std::move(shot));
        layout = HierarchyLayout(*snapshot, options);
        scene = std::make_unique<HierarchySceneView>();
        scene->resize(size);
        canvas.snapshot = snapshot.get();
        canvas.layout = layout;
        canvas.levels = {0, layout.maxLevel};
        apply();
    }
    void apply() { canvas.apply(*scene); }
    void show() {
        scene->show();
        testing::runEventsUntil([&] { return scene->isVisible(); });
    }
    // Where a snapshot point on a node's plane is seen, in Qt's points.
    QPointF seen(std::int64_t index, Point snapshotPoint) const {
        const double depth = double(layout.levels[std::size_t(index)]) * scene->spacing();
        const auto view = scene->projection().project(
            {snapshotPoint.x, snapshot->screenSize.height - snapshotPoint.y}, depth);
        return view ? scene->qtPoint(*view) : QPointF(-1, -1);
    }
    // Waits for a camera motion to end.
    void settle() {
        testing::runEventsUntil([&] { return !scene->isAnimating(); });
    }
};

}  // namespace tolvane::scenetest
