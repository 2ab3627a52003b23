#pragma once
// The device screen view: one mirrored device, drawn inside its rendered
// device frame (or a plain bezel when the frame is switched off or doesn't
// fit) and fitted to the view or at a fixed zoom, with the mouse and
// keyboard working the device. It paints what the surface's display layer shows now,
// straight from the layer's buffer, and asks for at most one repaint at a
// time however fast frames come. Clicks and drags on the screen become
// touches, a right click a long press, keys key presses, all in the order
// they were made through the view's ordered input; a click on a drawn
// hardware button presses that button, in the same order. It is bound to one
// session for its life and follows the session's picture size and turns.
// A foldable simulator is drawn on its folding stage at the hinge's angle,
// and a real foldable held half open (or a phone standing in StandBy) in
// its folded look; clicks are then found on the flat device first.
//
// A device window shows it inside a MirrorCanvas, which sets its zoom; on
// its own it follows (and tells) the MirrorZoom it is given.
//
// The view lays the device out and plays its motions; its parts do the
// rest, each for one concern: DeviceScreenPainter paints, PointerInput
// takes the mouse, the wheel and gestures (and MirrorDrag the drags that
// move the mirror), and KeyboardInput the keys, input methods, the
// clipboard and the order all input goes out in.
//
//   auto* view = new DeviceScreenView(session);
//   view->setZoomScale(2.0);  // none: fit
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "appmodel/ModelProperty.h"
#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "devices/DevicePose.h"
#include "devices/DeviceRecord.h"
#include "foundation/Geometry.h"
#include "foundation/Signal.h"
#include "mirror/DeviceFrameResolution.h"
#include "mirror/FoldedDevice.h"
#include "mirror/MirrorDocument.h"
#include "mirror/ScreenGeometry.h"
#include "simulator/HingeCourse.h"

class QVariantAnimation;

namespace tolvane {

class ButtonHintView;
class DeviceFrameOverlay;
class DeviceScreenPainter;
class DeviceScreenTile;
class DeviceSession;
class KeyboardInput;
class MirrorInputMethod;
class MirrorScrollView;
class MirrorZoom;
class OrderedDeviceInput;
class PointerInput;
class ScreenTurn;

class DeviceScreenView : public QWidget, public FocusedValuePublisher {
    Q_OBJECT
    // The drawn screen, for views of areas below this one that must keep
    // clear of the picture a person taps (the approval sheet's presenter).
    Q_PROPERTY(QRect drawnScreen READ drawnScreen)
  public:
    explicit DeviceScreenView(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);
    // On its own: the zoom's scale is the view's, and the view tells the
    // zoom the scale that fits; the device frame shows as the setting says.
    DeviceScreenView(const ModelProperty<bool>& showDeviceFrame, std::shared_ptr<DeviceSession> session,
                     std::shared_ptr<MirrorZoom> zoom, QWidget* parent = nullptr);
    ~DeviceScreenView() override;

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    const std::shared_ptr<MirrorZoom>& zoom() const { return zoom_; }
    void publishFocusedValues(FocusedValues& values) const override;

    // Takes the session's picture geometry, device and turns; lays out
    // again when what is drawn changed.
    void takeSession(bool showsDeviceFrame);
    bool showsDeviceFrame() const { return showsDeviceFrame_; }

    // The fixed scale in view points per device point; none fits.
    std::optional<double> zoomScale() const { return zoomScale_; }
    void setZoomScale(std::optional<double> scale);
    // Told the scale the fitted device is drawn at, by each layout.
    std::function<void(double)> onFitScale;
    // The canvas tile that holds the view; none in a device window. Held
    // weakly: `lifetime` is the tile's own object. A press off the screen
    // (or with Ctrl) then moves the tile, a scroll or pinch off the screen
    // reaches the canvas, and the tile hears when a rotation settles.
    void setTile(DeviceScreenTile* tile, QObject* lifetime);
    DeviceScreenTile* tile() const { return tileObject_ ? tile_ : nullptr; }
    // The ring drawn around the device while its canvas tile is selected;
    // none: no ring.
    const std::optional<QColor>& selectionRingColor() const { return selectionRingColor_; }
    void setSelectionRingColor(std::optional<QColor> color);
    // The ring's outline, as the last layout shaped it; empty when hidden.
    const QPainterPath& selectionRing() const { return selectionRing_; }
    // Whether motion is reduced; none follows the desktop (through the
    // session).
    std::optional<bool> reducesMotion;
    // Whether a change of turns plays the rotation; none: while the view's
    // window is shown.
    std::optional<bool> animatesTurns;

    // Given the amount a scroll over a watch's drawn crown turns it by.
    std::function<void(double)> onCrownTurn;

    // Where the device's screen is drawn, in the view's coordinates.
    Rect screenRect() const { return screenRect_; }
    // screenRect() in whole pixels, every pixel it touches; empty before
    // the first layout.
    QRect drawnScreen() const;
    // Where the live picture is drawn: the screen, one device pixel larger
    // when framed so the frame's edge meets it without a gap.
    const Rect& pictureRect() const { return pictureRect_; }
    // The screen's corner radius, and which of its corners are rounded, in
    // view order from the upper left.
    double screenRadius() const { return screenRadius_; }
    const std::array<bool, 4>& roundedCorners() const { return roundedCorners_; }
    // The live part of the picture, in unit coordinates (the rest is the
    // stream's margin).
    const Rect& contentRect() const { return contentRect_; }
    // The scroll view the view stands in, if any.
    MirrorScrollView* scrollView() const;
    // Whether the last layout drew the device frame (else the plain bezel).
    bool isFramed() const { return framed_; }
    // The frame art and its hardware buttons; hidden while not framed.
    DeviceFrameOverlay& frameOverlay() const { return *overlay_; }
    ButtonHintView& buttonHint() const { return *hint_; }
    // The turns the device is drawn with: those laid out (kept while a
    // rotation plays), else the device's own, else the interface's.
    std::optional<std::int64_t> effectiveTurns() const;
    // The turns the device stands at now, which the layout turns to.
    std::optional<std::int64_t> targetTurns() const;
    ScreenGeometry geometry() const;
    // The view size the device needs at a zoom.
    Size fittingSize(std::optional<std::int64_t> turns, double zoom) const;
    // The drawn device's size: the frame's outer bounds at the picture's
    // scale with frame art, else the screen and its plain bezel.
    Size drawnBodySize() const;
    // The rotation of the drawn device to new turns, while one plays.
    ScreenTurn& screenTurn() const { return *turn_; }
    bool isTurning() const;
    // Ends a rotation in progress at once, laying out at its new turns.
    void settleTurn();
    // Lays out now (the scroll view reads the new screen rectangle).
    void layoutNow() { layoutPass(); }
    // Carries the screen from `from` (the view's coordinates) to where it
    // is now, unless motion is reduced.
    void animateZoom(Rect from);
    bool motionReduced() const;

    // ---- Folding.
    // The foldable drawn folded; made with the view.
    FoldedDevice& foldedDevice() const { return *folded_; }
    // How a real device's pose wants it drawn folded; none while it turns.
    std::optional<FoldedDevice::Look> foldLook() const;
    // A foldable simulator's geometry in the view.
    struct SimulatorGeometry {
        FoldedDevice::SimulatorLayout layout;
        DeviceFrame inner;  // the folding inner panel's frame
        DeviceFrame cover;
        double ptPerMM = 0;
        Point center;  // where the inner frame's origin lies
    };
    // The stage of a foldable simulator at `turns` in `area`; none for
    // another device, frames that don't pair, or no room.
    std::optional<SimulatorGeometry> simulatorGeometry(std::int64_t turns, bool framed, bool innerLit,
                                                       Rect area) const;
    // The inner and cover panels' art; with `render` only their frames'
    // renders are started, for later.
    std::array<FoldedDevice::PanelArt, 2> panelArt(const SimulatorGeometry& geometry, bool framed, bool render);
    // Moves the drawn hinge to an angle: along the hinge course when the
    // view is shown and motion isn't reduced, else at once.
    void followHinge(double angle);
    const std::optional<HingeCourse>& hingeCourse() const { return hingeCourse_; }
    std::optional<double> simulatorHinge() const { return simulatorHinge_; }

    // Every key held on the device comes up, lowest key code first.
    void releaseAllKeys();
    // The device lets go of its modifiers, when it can and none is held
    // here.
    void releaseDeviceModifiers();
    // The queue that keeps this view's input in order; made on first use.
    OrderedDeviceInput& orderedInput();
    // The bezel wobbles side to side (the device was shaken).
    void playShake();

    // The drawn device's offset of the shake now, and the zoom motion's
    // transform now; for the paint.
    double shakeOffset() const { return shakeOffset_; }
    const std::optional<MirrorDocument::ZoomTransform>& zoomMotion() const { return zoomMotion_; }

    // The Edit menu's Copy and Paste while the mirror has the focus:
    // between this computer's clipboard and the device.
    void copy();
    void paste();
    // The desktop's input methods on the device; none before init.
    MirrorInputMethod* inputMethod() const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  private:
    void init();
    // The layout pass: the screen rectangle, the bezel, the fit scale.
    void layoutPass();
    // Where the device frame puts the screen; none when the view is too
    // small for the frame.
    std::optional<Rect> framedScreenRect(Rect bounds, double scale);
    // The frame's points per millimetre at a fixed zoom (none fits) and
    // the most a watch may be drawn at.
    struct FrameScales {
        std::optional<double> ptPerMM;
        std::optional<double> maxPtPerMM;
    };
    FrameScales frameScales(const DeviceFrame& frame, std::optional<std::int64_t> turns) const;
    // Whether a frame is drawn when it fits: the setting is on and the
    // frame renderer can run.
    bool wantsFrame() const;
    // Device pixels per point of the window; 2 before there is one.
    double backingScale() const;
    // The view's state as the frame's choice depends on it.
    DeviceFrameResolution::State frameState() const;
    // A press on a drawn button ends without reaching the device.
    void cancelFramePress();
    void askLayout();
    // The fold step of a layout: the simulator's stage, a real device's
    // folded look, or flat.
    void updateFold(bool framed);
    FoldedDevice::Screen foldScreen() const;
    DeviceFrameOverlay& panelOverlay(std::size_t index);
    // Whether a change of turns is played rather than adopted at once.
    bool turnsAnimate() const;
    // Starts the rotation from the turns laid out to `to`.
    void startTurn(std::int64_t to);

    // Carries an input action out in its turn (the ordered input's).
    void submit(std::function<void()> action);

    const ModelProperty<bool>* showDeviceFrame_ = nullptr;
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<MirrorZoom> zoom_;
    Connection shakeWatch_;
    ModelWatch watch_{this};

    // What the view took from the session.
    Size frameSize_;
    Rect contentRect_ = unitRect;
    std::optional<DeviceRecord> device_;
    std::optional<std::int64_t> orientationTurns_;
    std::optional<std::int64_t> deviceTurns_;
    // A foldable simulator's chassis.
    std::optional<std::int64_t> chassisTurns_;
    std::optional<DevicePose> pose_;
    // The hinge drawn for a foldable simulator and how it moves there.
    bool hingeFollows_ = false;
    std::optional<double> simulatorHinge_;
    std::optional<HingeCourse> hingeCourse_;
    std::optional<double> hingeAsked_;
    std::optional<FoldedDevice::SimulatorLayout> hingeLayout_;
    std::optional<bool> turnsClockwise_;
    std::optional<double> pointScale_;
    bool showsDeviceFrame_ = true;
    std::optional<double> zoomScale_;

    // The frame art, the hint beside its buttons, and the frame chosen for
    // the drawn turns (kept until what it depends on changes).
    DeviceFrameOverlay* overlay_ = nullptr;
    ButtonHintView* hint_ = nullptr;
    mutable DeviceFrameResolution frames_;
    FoldedDevice* folded_ = nullptr;
    std::array<DeviceFrameOverlay*, 2> panelOverlays_{};

    // What layout decided.
    // The turns laid out: they change when a rotation settles.
    std::optional<std::int64_t> layoutTurns_;
    ScreenTurn* turn_ = nullptr;
    Rect screenRect_;
    bool framed_ = false;
    Rect pictureRect_;
    std::array<bool, 4> roundedCorners_{true, true, true, true};
    double screenRadius_ = 0;

    // The parts.
    DeviceScreenPainter* painter_ = nullptr;
    PointerInput* pointer_ = nullptr;
    KeyboardInput* keyboard_ = nullptr;

    // The canvas tile, and the ring drawn around the device while it is
    // selected.
    DeviceScreenTile* tile_ = nullptr;
    QPointer<QObject> tileObject_;
    std::optional<QColor> selectionRingColor_;
    QPainterPath selectionRing_;
    void updateSelectionRing(const ScreenGeometry& geometry, std::optional<std::int64_t> turns, Rect bounds);

    // Motion.
    double shakeOffset_ = 0;
    QPointer<QVariantAnimation> shake_;
    std::optional<MirrorDocument::ZoomTransform> zoomMotion_;
    QPointer<QVariantAnimation> zoomAnimation_;
};

}  // namespace tolvane
