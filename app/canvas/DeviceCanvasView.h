#pragma once
// The board of device tiles: one canvas of the app model shown as a dotted
// background that pans and zooms, with a tile per device on it. The canvas
// model keeps the tiles, zoom and offset; this view keeps only what is on
// screen this moment: the zoom and offset shown (which glide towards the
// model's during a view animation), the frames the tiles were last placed
// at, and a tile's item while a gesture moves or resizes it. Zoom and offset
// changes the model makes reach the view through the canvas's
// onViewChange; the view saves the canvas 1 second after the last one and
// when it is hidden.
//
// A canvas point p is shown at shownOffset + shownZoom × p; a tile's frame
// is its item's frame mapped so and grown by 28 points for its tag, ring
// and grip.
//
//   auto* board = new DeviceCanvasView(model);   // the model's current canvas
//   board->statusView = [](auto& session, QWidget* tile) { return new Overlay(session, tile); };
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "canvas/CanvasViewGeometry.h"
#include "canvas/DeviceCanvas.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "foundation/Geometry.h"

class QTimer;
class QVariantAnimation;

namespace tolvane {

class AppModel;
class CanvasDotsView;
class CanvasTileView;
class DeviceSession;

class DeviceCanvasView : public QWidget {
    Q_OBJECT
  public:
    // A null canvas shows the app model's current one.
    explicit DeviceCanvasView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceCanvas> canvas = nullptr,
                              QWidget* parent = nullptr);
    ~DeviceCanvasView() override;

    std::shared_ptr<AppModel> model() const { return model_.lock(); }
    const std::shared_ptr<DeviceCanvas>& canvas() const { return canvas_; }

    // Makes a tile's status overlay for its session, parented to the tile.
    std::function<QWidget*(const std::shared_ptr<DeviceSession>& session, QWidget* tile)> statusView;
    // Room the surrounding controls take at the bottom and the right.
    const CanvasViewGeometry::Insets& controlInsets() const { return controlInsets_; }
    void setControlInsets(const CanvasViewGeometry::Insets& insets);
    // Opens a device's own window, for the placeholder of a device shown in one.
    OpenWindowAction openWindow;
    // Whether motion is reduced; none follows the desktop.
    std::optional<bool> reducesMotion;

    // Brings the tiles in line with the canvas and the app model: one per
    // item, each with its session, record and selection. Runs by itself
    // when they change.
    void syncTiles();
    // Places every tile at its shown frame and the dots at the shown view.
    void applyFrames();
    // Gives the selected device's screen the keyboard, when the keyboard
    // is on the canvas already.
    void focusSelectedScreen();
    // Stacks the tiles in the canvas's order, the last item in front.
    void updateZOrder();
    void stopAnimation();
    // The canvas changed its zoom or offset.
    void viewChanged(bool animated);

    // What a point of the view lands on: the front-most tile that answers
    // there (its deepest part under the point), else the canvas itself.
    QWidget* hitTest(QPoint at) const;

    // For the tile gestures: an item shown instead of the canvas's while a
    // gesture moves or resizes it (none: the canvas's again), and the
    // canvas edits that end them.
    void setLive(const std::string& udid, std::optional<CanvasItem> item);
    const std::map<std::string, CanvasItem>& live() const { return live_; }
    void select(const std::string& udid);
    void moveTile(const std::string& udid, Point center);
    void resizeTile(const std::string& udid, double scale);
    void bringToFront(const std::string& udid);

    // What is on screen.
    double shownZoom() const { return shownZoom_; }
    Point shownOffset() const { return shownOffset_; }
    const std::map<std::string, Rect>& shownFrames() const { return shownFrames_; }
    const std::map<std::string, CanvasTileView*>& tiles() const { return tiles_; }
    CanvasTileView* tile(const std::string& udid) const;
    CanvasDotsView* dots() const { return dots_; }
    bool isAnimating() const { return animation_.has_value(); }
    bool isLaidOut() const { return laidOut_; }
    bool savePending() const;
    Point shownViewPoint(Point canvas) const {
        return CanvasViewGeometry::viewPoint(canvas, shownZoom_, shownOffset_);
    }

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct ViewAnimation {
        double fromZoom = 1;
        Point fromOffset;
        std::map<std::string, Rect> fromFrames;
        double t = 0;
    };
    struct PanStart {
        QPointF mouse;
        Point offset;
    };

    void layoutCanvas();
    void installViewChange();
    void scheduleSync();
    void scheduleSave();
    void step();
    bool motionReduced() const;
    Rect animatedFrame(const std::string& udid, const Rect& to) const;

    std::weak_ptr<AppModel> model_;
    std::shared_ptr<DeviceCanvas> canvas_;
    std::map<std::string, CanvasTileView*> tiles_;
    CanvasDotsView* dots_;
    CanvasViewGeometry::Insets controlInsets_;
    double shownZoom_ = 1;
    Point shownOffset_;
    std::map<std::string, Rect> shownFrames_;
    std::optional<ViewAnimation> animation_;
    // Ticks the animation; exists only while one runs.
    QPointer<QVariantAnimation> ticker_;
    std::optional<PanStart> panStart_;
    std::map<std::string, CanvasItem> live_;
    bool laidOut_ = false;
    QTimer* saveTimer_;
    bool syncAsked_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
