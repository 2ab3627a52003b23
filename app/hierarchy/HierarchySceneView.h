#pragma once
// The middle of the view-hierarchy window: one captured snapshot drawn as an
// exploded stack of flat planes in 3D, one for each view the layout shows,
// placed where the view sits on the screen and pushed back or forward by
// its level, so that the stack can be turned to see views behind one
// another. The view keeps a copy of the state it draws and compares every
// new state with it, so that an update rebuilds, re-places or only
// restyles the planes as little as needed.
//
// Each plane is a textured quad painted with QPainter under the camera's
// perspective; while the stack moves, under straight maps that keep within
// a fraction of a pixel of it, which Qt draws several times faster. Scene coordinates have y growing upward (a snapshot y
// becomes the screen height minus y), and so do the view points the camera
// works in; the event handlers turn Qt's points round.
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "hierarchy/CanvasContent.h"
#include "hierarchy/ConstraintLineOverlay.h"
#include "hierarchy/HierarchyStep.h"
#include "hierarchy/SceneCamera.h"
#include "viewhierarchy/ConstraintLine.h"
#include "viewhierarchy/HierarchyLayout.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

class QMenu;
class QTransform;
class QVariantAnimation;

namespace tolvane {

// The levels shown, both ends included.
struct LevelRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool contains(std::int64_t level) const { return level >= lower && level <= upper; }
    bool operator==(const LevelRange&) const = default;
};

// One drawn view: where its plane lies and how it is drawn now.
struct ScenePlane {
    std::uint64_t serial = 0;  // new for every plane a rebuild makes
    Rect bounds;               // (0, 0, width, height) of its layout rectangle
    Point position;            // its centre in scene coordinates
    double depth = 0;          // level × spacing
    // Its view's picture and the part of it that the plane shows, in unit
    // coordinates with y upward.
    std::shared_ptr<const ViewImage> image;
    Rect contentsRect{0, 0, 1, 1};
    // A view that others cover on other planes draws its picture with those
    // parts cut out (plane coordinates), and fills the small ones with its
    // background colour.
    bool masked = false;
    std::vector<Rect> cutOut;
    std::vector<Rect> backdrop;
    QColor backdropColor;

    // Its style, set by each restyle.
    bool hidden = false;
    bool showsPicture = false;
    bool backdropHidden = false;
    std::optional<QColor> fill;
    double cornerRadius = 0;
    double opacity = 1;
    double borderWidth = 0;
    QColor borderColor;
    std::optional<QColor> highlight;
};

class HierarchySceneView : public QWidget {
    Q_OBJECT
  public:
    using Camera = SceneCamera;
    // The menu of a node, which the scene shows and deletes once it closes;
    // none shows nothing.
    using MenuProvider = std::function<QMenu*(std::int64_t)>;

    explicit HierarchySceneView(QWidget* parent = nullptr);
    ~HierarchySceneView() override;

    std::function<void(std::optional<std::int64_t>)> onSelect;
    std::function<void(std::optional<std::int64_t>)> onHover;
    std::function<void(std::int64_t)> onFocus;
    std::function<void(HierarchyStep)> onStep;
    std::function<void()> onEscape;
    MenuProvider menuProvider;

    using QWidget::update;
    // Stores the state to draw and redraws what changed. The snapshot (none:
    // nothing to draw) is copied only when it is another one or another
    // capture of it.
    void update(const ViewHierarchySnapshot* snapshot, const HierarchyLayout& layout, CanvasContent content,
                double spacing, LevelRange levels, std::optional<std::int64_t> selection,
                const std::vector<ConstraintLine>& lines, const std::optional<std::string>& highlightedLine,
                std::optional<std::int64_t> focus);

    // The steps of an update, also run by the camera and the hover.
    void rebuildPlanes();
    void placePlanes();
    void orderPlanes();
    void restyle();

    // ---- the camera
    const Camera& camera() const { return camera_; }
    SceneGeometry sceneGeometry() const;
    double fitScale() const;
    double eyeDistance() const;
    SceneProjection projection() const;
    // Puts the camera on the stack and re-orders the planes when the stack
    // turns its back to the eye.
    void applyCamera();
    std::optional<Point> unproject(Point view, double depth) const;
    void zoom(double factor, bool animated);
    // Keeps the content under the view point in place.
    void zoom(double factor, Point around);
    void turn(double yaw, double pitch);
    void resetCamera(bool turned);
    void zoomToFit();
    // The front view with the selected view's centre in the middle, filling
    // 70 per cent of the view's width or height.
    void zoomToSelection();
    // Whether a camera operation's motion is still running.
    bool isAnimating() const;

    // ---- the constraint lines of the selection
    void drawConstraintLines();
    const std::optional<ConstraintLineOverlay>& constraintOverlay() const { return constraintsLayer_; }
    std::optional<std::int64_t> constraintOverlayPlane() const { return constraintsPlane_; }

    // ---- input
    // The node hit at a view point (y upward), or none.
    std::optional<std::int64_t> node(Point at) const;
    void hover(std::optional<std::int64_t> index, std::optional<Point> at);
    void showTooltip(const QString& text, double width, Point at);
    // Whether the window's topmost widget at a global point is this view or
    // inside it.
    bool isUncovered(QPoint global) const;
    // A point of Qt's (y downward) as a view point, and back.
    Point viewPoint(QPointF qt) const;
    QPointF qtPoint(Point view) const;

    // ---- what is drawn, for those who look
    const std::map<std::int64_t, ScenePlane>& planes() const { return planes_; }
    // The planes' indices in drawing order, the one nearest the eye last.
    const std::vector<std::int64_t>& drawingOrder() const { return order_; }
    const std::shared_ptr<const ViewHierarchySnapshot>& snapshot() const { return snapshot_; }
    const std::optional<HierarchyLayout>& stack() const { return stack_; }
    CanvasContent content() const { return content_; }
    double spacing() const { return spacing_; }
    LevelRange levels() const { return levels_; }
    std::optional<std::int64_t> selection() const { return selection_; }
    std::optional<std::int64_t> hovered() const { return hovered_; }
    // The wrapper hovers what the outline hovers while the pointer is outside.
    void setHovered(std::optional<std::int64_t> index) { hovered_ = index; }
    std::optional<std::int64_t> focus() const { return focus_; }
    bool facingFront() const { return facingFront_; }
    bool pointerInside() const { return pointerInside_; }
    Rect contentBounds() const { return contentBounds_; }
    bool tooltipShown() const { return tooltipShown_; }
    QString tooltipText() const { return tooltipText_; }
    Rect tooltipFrame() const { return tooltipFrame_; }  // view points, y upward

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    // The layout's rectangle and level of an index; none and -1 for an
    // index the layout does not cover.
    std::optional<Rect> rectOf(std::int64_t index) const;
    std::int64_t levelOf(std::int64_t index) const;
    const ViewNode* nodeOf(std::int64_t index) const;
    // The layout's shown indices by level, then index.
    std::vector<std::int64_t> shownByLevel() const;
    double screenHeight() const;
    double currentScale() const;  // fitScale × zoom, at least 0.01
    double backingScale() const;
    void setHighlight(std::int64_t index, std::optional<QColor> color);
    // A view's picture in the painter's format, halved `level` times.
    QImage pictureOf(const std::shared_ptr<const ViewImage>& image, int level);
    // A camera change: animated for 0.35 seconds, or at once.
    void moveCamera(const Camera& to, bool animated);
    void stopMotion();
    void panBy(double dx, double dy);
    void refreshTooltip(std::int64_t index, Point at);
    void hideTooltip();
    void pressAt(Point at, int clicks);
    // The part of the scene (Qt's points) that a band of the frame covers,
    // painted into it, and a plane of it under the band's offset.
    void paintScene(class QPainter& painter, const QRectF& area);
    void paintPlane(class QPainter& painter, const SceneProjection& projection, const QTransform& band,
                    const QRectF& area, std::int64_t index, const ScenePlane& plane);
    // A plane's picture as straight pieces, each exact at its corners, that
    // keep within a fraction of a pixel of the perspective.
    void paintPictureInPieces(class QPainter& painter, const QTransform& perspective, const QTransform& band,
                              double w, double h, const QImage& picture, const QRectF& source, int across,
                              int down);

    Camera camera_;
    std::optional<Camera> shownCamera_;  // while a motion runs
    QVariantAnimation* motion_ = nullptr;
    Camera motionFrom_, motionTo_;

    std::map<std::int64_t, ScenePlane> planes_;
    std::vector<std::int64_t> order_;
    // The pictures drawn, converted once, with their halvings as far as a
    // plane drawn small has needed them. Each holds its view's picture, so
    // that no other picture can come to its address while it is kept.
    struct Picture {
        std::shared_ptr<const ViewImage> owner;
        std::vector<QImage> levels;
    };
    std::map<const ViewImage*, Picture> pictures_;
    std::mutex picturesLock_;
    // The frame painted off the main thread, and whether it is a frame of a
    // moving stack, drawn fast and within a fraction of a pixel; both are
    // set before its bands are painted.
    QImage frame_;
    bool movingFrame_ = false;
    std::uint64_t nextSerial_ = 1;
    std::optional<ConstraintLineOverlay> constraintsLayer_;
    std::optional<std::int64_t> constraintsPlane_;

    std::shared_ptr<const ViewHierarchySnapshot> snapshot_;
    std::optional<HierarchyLayout> stack_;
    CanvasContent content_ = CanvasContent::both;
    double spacing_ = 24;
    LevelRange levels_;
    std::optional<std::int64_t> selection_;
    std::optional<std::int64_t> hovered_;
    std::vector<ConstraintLine> lines_;
    std::optional<std::string> highlightedLine_;
    std::optional<std::int64_t> focus_;
    bool facingFront_ = true;
    std::optional<Point> dragStart_;
    bool dragged_ = false;
    bool panning_ = false;             // a right- or other-button drag is moving the stack
    std::optional<QPointF> lastDrag_;  // Qt's point of the last drag event
    Rect contentBounds_{0, 0, 1, 1};
    bool pointerInside_ = false;

    bool tooltipShown_ = false;
    QString tooltipText_;
    Rect tooltipFrame_;
    Rect tooltipTextFrame_;
};

}  // namespace tolvane
