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
#include "devices/DeviceRecord.h"
#include "foundation/Geometry.h"

class QMenu;
class QMouseEvent;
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

    // ---- What the user does to tiles. A gesture shows its tile's item as
    // it goes (live) and writes the canvas once, when it ends.
    //
    // Moving by the name tag, or from inside the mirror: the press selects
    // the device and brings its tile to the front; the tile then follows
    // the pointer at the shown zoom.
    void beginMove(const std::string& udid, const QMouseEvent& event);
    void continueMove(const std::string& udid, const QMouseEvent& event);
    void finishMove(const std::string& udid);
    // A drag of the placeholder card: its total translation so far, in
    // points; none when the drag ended.
    void dragFromPlaceholder(const std::string& udid, std::optional<QPointF> translation);
    // Resizing by the grip, keeping the device's proportions and its
    // top-left corner.
    void beginResize(const std::string& udid, const QMouseEvent& event);
    void continueResize(const std::string& udid, const QMouseEvent& event);
    void finishResize(const std::string& udid);
    // Shows a tile's item with a new centre and scale (clamped to the
    // canvas's scale range, top-left corner kept) until the gesture ends.
    void setLive(const std::string& udid, std::optional<Point> center, std::optional<double> scale);
    const std::map<std::string, CanvasItem>& live() const { return live_; }
    bool isMoving(const std::string& udid) const { return moving_ && moving_->udid == udid; }
    bool isResizing(const std::string& udid) const { return resizing_ && resizing_->udid == udid; }
    // Makes the device the selected one and gives its screen the keyboard
    // when the canvas has it.
    void select(const std::string& udid);

    // The menus: a tile's, and the empty canvas's at a point of the view.
    QMenu* tileMenu(const std::string& udid, QWidget* parent);
    QMenu* canvasMenu(QPoint at, QWidget* parent);

    // Devices not on the canvas, as the add menus list them: those in use
    // now (real devices, then simulators, then emulators), and the others
    // by kind, each kind sorted by name.
    struct AddDeviceGroup {
        QString title;
        std::vector<DeviceRecord> devices;
    };
    struct AddDeviceGroups {
        std::vector<DeviceRecord> active;
        std::vector<AddDeviceGroup> groups;
        bool isEmpty() const { return active.empty() && groups.empty(); }
    };
    static AddDeviceGroups addDeviceGroups(const std::vector<DeviceRecord>& devices);
    // A menu of those devices ("Active Devices" first, then a submenu per
    // kind); choosing one calls `choose` with its record.
    static QMenu* addDeviceMenu(const AddDeviceGroups& groups,
                                std::function<void(const DeviceRecord&)> choose, QWidget* parent);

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
    void contextMenuEvent(QContextMenuEvent* event) override;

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
    struct Moving {
        std::string udid;
        QPointF mouse;
        Point center;
    };
    struct Resizing {
        std::string udid;
        QPointF mouse;
        double scale = 1;
        Size size;
    };

    void layoutCanvas();
    void installViewChange();
    void scheduleSync();
    void scheduleSave();
    void step();
    bool motionReduced() const;
    Rect animatedFrame(const std::string& udid, const Rect& to) const;
    // Writes a gesture's live item to the canvas: its scale, then its centre.
    void commitLive(const std::string& udid);
    // "Arrange" and "Zoom to Fit", and "Actual Size" when asked.
    void addArrangeItems(QMenu* menu, bool actualSize);
    void startMove(const std::string& udid, QPointF mouse, Point center);
    QPointF canvasViewPoint(const QMouseEvent& event) const;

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
    std::optional<Moving> moving_;
    std::optional<Resizing> resizing_;
    std::map<std::string, CanvasItem> live_;
    bool laidOut_ = false;
    QTimer* saveTimer_;
    bool syncAsked_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
