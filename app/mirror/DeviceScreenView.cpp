/*
 * Shows a mirrored device in a widget: it copies what the session reports into fields of its own,
 * lays the device out from those copies, and passes painting, pointer and key events to parts it
 * makes. takeSession compares the session with the copies and, on a difference, asks for
 * layoutPass, which places the screen, its frame or plain bezel, the selection ring and the fold
 * stage. When the device stands at other turns, the layout stays at the old ones while ScreenTurn
 * plays the motion, and its settling adopts the new turns and lays out again. Shake and zoom
 * motions change just an offset or transform that the painter reads, so their steps repaint
 * without a layout.
 */
#include "mirror/DeviceScreenView.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QScrollBar>
#include <utility>

#include "appmodel/DeviceSession.h"
#include "catalog/DeviceCatalog.h"
#include "common/AccessibleRole.h"
#include "common/BandPainting.h"
#include "common/CommandKeys.h"
#include "common/FocusRing.h"
#include "common/OutsideText.h"
#include "devicetools/Shake.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "frames/DeviceFrameRenderer.h"
#include "frames/FrameResolution.h"
#include "media/MirrorSurface.h"
#include "mirror/ButtonHintView.h"
#include "mirror/CompositionBubble.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenPainter.h"
#include "mirror/DeviceScreenTile.h"
#include "mirror/KeyboardInput.h"
#include "mirror/MirrorInputMethod.h"
#include "mirror/MirrorPaint.h"
#include "mirror/MirrorScrollView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/PointerInput.h"
#include "mirror/ScreenTurn.h"
#include "mirror/ScrollInput.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

namespace {

// A frame that differs in what the drawn device depends on.
bool differsInLooks(const std::optional<DeviceRecord>& a, const DeviceRecord& b) {
    if (!a) return true;
    // A change in other fields of the record is still stored by takeSession, but it neither ends a
    // button press nor causes a layout.
    return a->productType != b.productType || a->enclosureColor != b.enclosureColor ||
           a->isTablet() != b.isTablet() || a->isAndroidTV() != b.isAndroidTV();
}

}  // namespace

// Follows the session alone: no frame setting or zoom is watched, so these change only when
// takeSession or setZoomScale is called.
DeviceScreenView::DeviceScreenView(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    init();
}

// Keeps a pointer to showDeviceFrame rather than a copy, so the property has to outlive the view's
// use of it. The zoom may be null, and the view then fits the device to its bounds until a scale
// is set.
DeviceScreenView::DeviceScreenView(const ModelProperty<bool>& showDeviceFrame,
                                   std::shared_ptr<DeviceSession> session, std::shared_ptr<MirrorZoom> zoom,
                                   QWidget* parent)
    : QWidget(parent),
      showDeviceFrame_(&showDeviceFrame),
      session_(std::move(session)),
      zoom_(std::move(zoom)) {
    init();
    if (zoom_) {
        // The callback holds the zoom weakly so that it doesn't keep it alive by itself; once the
        // zoom is gone, a reported fit scale is dropped.
        std::weak_ptr<MirrorZoom> weak = zoom_;
        onFitScale = [weak](double scale) {
            if (auto zoom = weak.lock()) zoom->setFitScale(scale);
        };
        watch_.on(zoom_->changed, [this] { setZoomScale(zoom_->scale()); });
        // The signal tells of later changes, so the scale that holds now is read once by hand, as
        // the frame setting is below.
        setZoomScale(zoom_->scale());
    }
    watch_.on(showDeviceFrame_->changed(), [this] { takeSession(showDeviceFrame_->get()); });
    takeSession(showDeviceFrame_->get());
    // The layouts made in init ran before onFitScale was set, and the two calls above lay out only
    // when a value differs. This pass makes sure the zoom hears the first fit scale.
    layoutPass();
}

// The order matters. The turn needs the overlay, the pointer part needs the painter, and a layout
// uses the overlay, turn, painter and fold without checking them, so the first takeSession comes
// last. Presses and touches go through submit, which needs keyboard_, so none may arrive before
// this returns.
void DeviceScreenView::init() {
    setFocusPolicy(Qt::StrongFocus);
    // The device's screen, drawn here and worked with the pointer and the
    // keys: a canvas to a screen reader, not a filler.
    AccessibleRole::set(this, QAccessible::Canvas);
    // Without tracking, Qt sends move events only while a button is held, and pointer_ would never
    // learn of a pointer passing over the view.
    setMouseTracking(true);
    overlay_ = new DeviceFrameOverlay(this);
    hint_ = new ButtonHintView(this);
    overlay_->setHint(hint_);
    turn_ = new ScreenTurn(this, overlay_);
    turn_->onSettle = [this](std::int64_t to) {
        // The motion's end state gives way to the layout at the new turns
        // in the same paint.
        layoutTurns_ = to;
        // layoutTurns_ is set before this because effectiveTurns answers with it, and both
        // fittingSize and layoutPass build on that answer. The frame cached so far belongs to the
        // turns just left.
        frames_.drop();
        if (auto* scroll = scrollView()) scroll->refit();
        layoutPass();
        if (auto* tile = this->tile()) tile->screenSizeChanged();
    };
    {
        // A click on a drawn button reaches the device in order with the
        // touches and typed text around it; the hold that starts the
        // assistant goes at once.
        QPointer<DeviceScreenView> view(this);
        auto actions = DeviceFrameOverlay::ButtonActions::through(session_);
        // The original press is moved into the wrapper that takes its place, and runs when the
        // submitted action is reached. With the view gone, a press does nothing.
        actions.press = [view, press = std::move(actions.press)](HardwareButton button, const std::string& action) {
            if (view) view->submit([press, button, action] { press(button, action); });
        };
        overlay_->buttonActions = std::move(actions);
        overlay_->onRender = [view] {
            if (view) view->askLayout();
        };
        overlay_->onImages = [view] {
            if (view) view->update();
        };
        overlay_->onCrownTurn = [view](double amount) {
            if (!view) return;
            // The listener outside hears of the turn as well as the device. pointer_ is checked
            // because this callback is set before pointer_ is made, and the overlay, a child
            // widget, is still there after the destructor has deleted pointer_.
            if (view->onCrownTurn) view->onCrownTurn(amount);
            if (view->pointer_) view->pointer_->scrollInput().queueCrownTurn(amount);
        };
    }
    // Without an engine, or without a surface, the painter gets a null layer: it then watches
    // nothing and fills the screen with black.
    const auto surface = session_->engine ? session_->engine->surface() : nullptr;
    painter_ = new DeviceScreenPainter(*this, surface ? surface->layer() : nullptr);
    pointer_ = new PointerInput(*this, *painter_, [this](std::function<void()> action) { submit(std::move(action)); });
    setAccessibleName(tr("Mirrored screen of ") + OutsideText::quoted(session_->device().get().name));
    // Tab is the device's here: how to leave the mirror by keyboard.
    setAccessibleDescription(tr("Keys go to the device; %1 moves to the next control, %2 to the one before")
                                 .arg(keyText(nextControlKey()), keyText(previousControlKey())));
    device_ = session_->device().get();
    {
        // A foldable simulator's panels come with pictures of their own.
        std::shared_ptr<SimulatorPanelPictures> panels;
        // The cast gives null for a missing engine as well as for one of another kind, and panels
        // then stays empty.
        if (auto* simulator = dynamic_cast<SimulatorEngine*>(session_->engine.get()))
            panels = simulator->panelPictures();
        folded_ = new FoldedDevice(surface, panels, {}, this);
        QPointer<DeviceScreenView> view(this);
        folded_->onChange = [view] {
            if (view) view->update();
        };
        folded_->reducesMotion = [view] { return view && view->motionReduced(); };
    }
    // Shakes are told on the thread that shook.
    QPointer<QObject> guard(this);
    // The observer captures the udid by value, so comparing it on the shaking thread doesn't touch
    // the view. The guard is looked at on the main thread, where the view may have gone by the
    // time the call runs.
    shakeWatch_ = NotificationCenter::defaultCenter().addObserver(
        std::string(NotificationName::deviceShaken), [guard, udid = session_->udid](const Notification& note) {
            const auto found = note.userInfo.find("udid");
            if (found == note.userInfo.end() || found->second != udid) return;
            onMainThread(guard, [guard] {
                if (auto* view = qobject_cast<DeviceScreenView*>(guard.data())) view->playShake();
            });
        });
    // One handler serves these signals because takeSession finds out by itself what differs; a
    // signal that brings no new value costs a comparison and no layout. The frame setting is
    // passed back unchanged.
    const auto take = [this] { takeSession(showsDeviceFrame_); };
    watch_.on(session_->frameSize().changed(), take);
    watch_.on(session_->contentRect().changed(), take);
    watch_.on(session_->device().changed(), take);
    watch_.on(session_->orientationTurns().changed(), take);
    watch_.on(session_->deviceTurns().changed(), take);
    watch_.on(session_->pointScale().changed(), take);
    watch_.on(session_->simulatorChassisTurns().changed(), take);
    watch_.on(session_->foldPosture().changed(), take);
    watch_.on(session_->pose().changed(), take);
    watch_.on(session_->hingeRequest().changed(), take);

    keyboard_ = new KeyboardInput(*this);
    takeSession(showsDeviceFrame_);
}

DeviceScreenView::~DeviceScreenView() {
    // The parts go first, while the rest of the view still stands: the
    // keys held on the device come up, and no frame or input reaches a
    // view half gone.
    delete std::exchange(keyboard_, nullptr);
    // The member becomes null before the deletion starts, so code that runs during it and checks
    // the pointer, as inputMethod and event do, finds the part gone rather than half destroyed.
    delete std::exchange(pointer_, nullptr);
    delete std::exchange(painter_, nullptr);
}

void DeviceScreenView::publishFocusedValues(FocusedValues& values) const {
    values.deviceSession = session_;
    if (zoom_) values.mirrorZoom = zoom_;
}

// Sorts differences into two kinds. A new frame size, look, orientation, device turn or chassis
// turn moves the drawn buttons, so it ends a press and lays out; a new content rectangle, pose,
// hinge angle, frame setting or point scale just lays out. However many values differ, one layout
// is asked for at the end, when the copies agree with each other.
void DeviceScreenView::takeSession(bool showsDeviceFrame) {
    bool relayout = false;
    // A press on a drawn button ends when the picture's geometry changes:
    // the button may be elsewhere now.
    bool geometryChanged = false;
    if (const Size size = session_->frameSize().get(); size != frameSize_) {
        frameSize_ = size;
        geometryChanged = true;
    }
    if (const Rect content = session_->contentRect().get(); content != contentRect_) {
        contentRect_ = content;
        relayout = true;
    }
    if (const DeviceRecord& record = session_->device().get(); !device_ || !(record == *device_)) {
        if (differsInLooks(device_, record)) geometryChanged = true;
        device_ = record;
    }
    if (const auto turns = session_->orientationTurns().get(); turns != orientationTurns_) {
        orientationTurns_ = turns;
        geometryChanged = true;
    }
    // Not compared, since the direction changes nothing in a standing layout. It has to be taken
    // before the layout below, because that may start a turn, and startTurn reads it.
    turnsClockwise_ = session_->rotation() ? session_->rotation()->clockwise : std::nullopt;
    if (const auto turns = session_->deviceTurns().get(); turns != deviceTurns_) {
        deviceTurns_ = turns;
        geometryChanged = true;
    }
    // A foldable simulator's chassis, pose and hinge, when it reports a
    // posture.
    const bool foldingSimulator = device_->isSimulator() && session_->foldPosture().get().has_value();
    // For a device that isn't a simulator with a fold posture this becomes empty, which lets
    // targetTurns fall back to the device's or the picture's turns.
    if (const auto turns = foldingSimulator ? session_->simulatorChassisTurns().get() : std::nullopt;
        turns != chassisTurns_) {
        chassisTurns_ = turns;
        geometryChanged = true;
    }
    if (geometryChanged) {
        cancelFramePress();
        relayout = true;
    }
    if (const auto& pose = session_->pose().get(); pose != pose_) {
        pose_ = pose;
        relayout = true;
    }
    const auto& hinge = session_->hingeRequest().get();
    // Set before the layout is asked for, as followHinge chooses by it between tracking the angle
    // and swinging to it. No request counts as a swing. A new request with the same angle asks for
    // no layout.
    hingeFollows_ = hinge && !hinge->swings();
    if (const auto angle = foldingSimulator ? session_->hingeAngle() : std::nullopt; angle != simulatorHinge_) {
        simulatorHinge_ = angle;
        relayout = true;
    }
    if (showsDeviceFrame != showsDeviceFrame_) {
        showsDeviceFrame_ = showsDeviceFrame;
        // A running turn was prepared for the other setting, so it ends first. The new setting is
        // already stored, so a layout made by the settling uses it.
        settleTurn();
        relayout = true;
    }
    if (const auto scale = session_->pointScale().get(); scale != pointScale_) {
        pointScale_ = scale;
        relayout = true;
    }
    if (relayout) askLayout();
}

void DeviceScreenView::setZoomScale(std::optional<double> scale) {
    // An empty scale means fit the view. Returning on an equal scale also stops a loop: a layout
    // reports its fit scale to the zoom, and should that raise the zoom's signal with the scale
    // unchanged, it ends here.
    if (scale == zoomScale_) return;
    zoomScale_ = scale;
    settleTurn();
    askLayout();
}

std::optional<std::int64_t> DeviceScreenView::effectiveTurns() const {
    // Before the first layout has taken any turns, the target stands in. During a turn this keeps
    // giving the old turns, so what is measured meanwhile matches what was laid out.
    return layoutTurns_ ? layoutTurns_ : targetTurns();
}

std::optional<std::int64_t> DeviceScreenView::targetTurns() const {
    // The chassis of a folding simulator comes first, then the device's own turns, then the
    // picture's orientation. With no chassis turns, device turns 1 and orientation 0, the answer
    // is 1.
    if (chassisTurns_) return chassisTurns_;
    return deviceTurns_ ? deviceTurns_ : orientationTurns_;
}

ScreenGeometry DeviceScreenView::geometry() const {
    ScreenGeometry geometry{ScreenGeometry::Kind::of(device_ ? *device_ : session_->device().get()),
                            frameSize_, pointScale_, orientationTurns_};
    geometry.pictureBaseTurns = DeviceFrameResolution::pictureBaseTurns(frameState());
    return geometry;
}

// The view size that holds the device at these turns and this zoom. For a screen 400 points wide
// that measures 80 mm in the frame, zoom 1 gives k = 5 points per mm; frame bounds 90 mm wide then
// need 450 points plus the margin on both sides.
Size DeviceScreenView::fittingSize(std::optional<std::int64_t> turns, double zoom) const {
    const ScreenGeometry geometry = this->geometry();
    if (!wantsFrame()) return geometry.fittingSize(turns, zoom);
    // The frame's bounds at the zoom's size of the screen, with the margin
    // a drawn device keeps to its view's edges.
    const DeviceFrameResolution::State state = frameState();
    // Turns other than the laid out ones are resolved apart from the cache, so that asking about a
    // turn to come doesn't push out the frame the layout is using.
    const DeviceFrame frame = turns == effectiveTurns() ? frames_.cachedFrame(state, turns)
                                                        : DeviceFrameResolution::resolveDeviceFrame(state, turns);
    const double k = zoom * geometry.screenPointSize(turns).width / std::max(0.001, frame.viewScreen().width());
    const Rect bounds = frame.viewBounds();
    const double margin = 2 * ScreenGeometry::viewMargin;
    return {bounds.width() * k + margin, bounds.height() * k + margin};
}

bool DeviceScreenView::motionReduced() const {
    // The view's own setting wins over the session's; with neither set, motion is allowed.
    if (reducesMotion) return *reducesMotion;
    return session_->reducesMotion && session_->reducesMotion();
}

void DeviceScreenView::askLayout() {
    // Lays out at once, not on a later event, so callers store what they change before asking. A
    // layout for each stored field would see the fields half updated.
    layoutPass();
}

bool DeviceScreenView::wantsFrame() const {
    // Says that a frame is wanted, not that one is drawn: the overlay may still give no screen
    // rectangle. After a layout, framed_ tells which it was.
    return showsDeviceFrame_ && DeviceFrameRenderer::shared().isAvailable();
}

double DeviceScreenView::backingScale() const {
    // Until the window has a native handle there is no display to ask, and a scale of 2 is
    // assumed.
    return window()->windowHandle() ? devicePixelRatioF() : 2.0;
}

DeviceFrameResolution::State DeviceScreenView::frameState() const {
    // What the view took from the session, so the frame matches what it
    // lays out; the foldable's chassis and panels as the session has them.
    DeviceFrameResolution::State state = DeviceFrameResolution::State::of(*session_);
    if (device_) state.record = *device_;
    state.frameSize = frameSize_;
    state.orientationTurns = orientationTurns_;
    state.deviceTurns = deviceTurns_;
    state.chassisTurns = chassisTurns_;
    return state;
}

// Turns a zoom, which is relative to the screen's size in points, into points per millimetre of
// the frame. A screen 400 points wide and 80 mm across at zoom 0.5 gives 400 * 0.5 / 80 = 2.5.
// Without a zoom ptPerMM stays empty. The floor of 0.001 keeps a frame without a screen width from
// dividing by zero.
DeviceScreenView::FrameScales DeviceScreenView::frameScales(const DeviceFrame& frame,
                                                            std::optional<std::int64_t> turns) const {
    const ScreenGeometry geometry = this->geometry();
    const double screenWidth = std::max(0.001, frame.viewScreen().width());
    const double points = geometry.screenPointSize(turns).width;
    FrameScales scales;
    if (zoomScale_) scales.ptPerMM = points * *zoomScale_ / screenWidth;
    if (const auto limit = geometry.watchZoomLimit()) scales.maxPtPerMM = points * *limit / screenWidth;
    return scales;
}

std::optional<Rect> DeviceScreenView::framedScreenRect(Rect bounds, double scale) {
    const auto turns = effectiveTurns();
    const DeviceFrame& frame = frames_.cachedFrame(frameState(), turns);
    const FrameScales scales = frameScales(frame, turns);
    return overlay_->update(frame, scales.ptPerMM, scales.maxPtPerMM, bounds, scale);
}

void DeviceScreenView::cancelFramePress() {
    if (overlay_) overlay_->cancelPress();
}

// Settles the turns first, since every size below depends on them, then places the screen and
// hands the result to the painter, the ring, the zoom and the fold. It may run before the view has
// a size; the parts that need a screen check its width.
void DeviceScreenView::layoutPass() {
    const Rect bounds(0, 0, width(), height());
    const ScreenGeometry geometry = this->geometry();
    // The device stands at other turns: played from the turns laid out
    // when it can be seen, else taken at once.
    std::optional<std::int64_t> turnTo;
    // Nothing is decided while a turn plays. The layout made when it settles comes through here
    // again, so a target that changed meanwhile starts the next turn then. The first layout, an
    // empty target, a screen without size or a view that isn't showing takes the turns without
    // motion.
    if (!turn_->turning() && targetTurns() != layoutTurns_) {
        if (layoutTurns_ && targetTurns() && screenRect_.size.width > 0 && turnsAnimate()) {
            turnTo = targetTurns();
        } else {
            layoutTurns_ = targetTurns();
            frames_.drop();
        }
    }
    const auto turns = effectiveTurns();
    const double scale = backingScale();
    std::optional<Rect> framed;
    if (wantsFrame()) framed = framedScreenRect(bounds, scale);
    framed_ = framed.has_value();
    overlay_->setHidden(!framed_);
    QPainterPath bezel;
    if (framed) {
        screenRect_ = *framed;
        const DeviceFrame& frame = *overlay_->frame();
        const double pixel = 1 / scale;
        // The picture reaches one device pixel past the screen on each side, under what
        // paintOverScreen draws after it. At scale 2, a 300 by 600 screen at (10, 10) gives a 301
        // by 601 picture at (9.5, 9.5).
        pictureRect_ = Rect(screenRect_.minX() - pixel, screenRect_.minY() - pixel, screenRect_.width() + 2 * pixel,
                            screenRect_.height() + 2 * pixel);
        // The frame's radius is in its own millimetres, so it is scaled by the drawn width over
        // the frame's screen width.
        screenRadius_ = screenRect_.width() * frame.screenClipRadius() / std::max(1.0, frame.viewScreen().width());
        roundedCorners_ = frame.clippedScreenCorners();
        // The plain body stands in until the frame's images are in.
        if (!overlay_->isReady() && screenRect_.size.width > 0) {
            // The body is 3.5% of the screen's width thick but at least 4 points: 10.5 for a
            // screen 300 wide, 4 for one 100 wide. Adding the same pad to the radius below keeps
            // the body's corners concentric with the screen's.
            const double pad = std::max(0.035 * screenRect_.width(), 4.0);
            const double radius =
                std::min(screenRect_.size.width, screenRect_.size.height) * geometry.screenCornerFraction();
            bezel.addRoundedRect(qRect(screenRect_).adjusted(-pad, -pad, pad, pad), radius + pad, radius + pad);
        }
    } else {
        screenRect_ = geometry.unframedScreenRect(turns, zoomScale_, bounds);
        pictureRect_ = screenRect_;
        const double pad = geometry.unframedBezelPadding(turns, zoomScale_, bounds);
        const double radius = std::min(screenRect_.size.width, screenRect_.size.height) * geometry.screenCornerFraction();
        if (screenRect_.size.width > 0)
            bezel.addRoundedRect(qRect(screenRect_).adjusted(-pad, -pad, pad, pad), radius + pad, radius + pad);
        screenRadius_ = radius;
        roundedCorners_ = {true, true, true, true};
        // No buttons are drawn: none stays pressed or hovered.
        cancelFramePress();
        overlay_->hoverAt(std::nullopt);
    }
    painter_->takeLayout(std::move(bezel), framed_);
    updateSelectionRing(geometry, turns, bounds);
    // Reported only while fitting, because with a set zoom the drawn size says nothing about what
    // would fit. A screen drawn 300 wide that is 400 points at full size reports 0.75.
    if (!zoomScale_ && screenRect_.size.width > 0 && onFitScale)
        onFitScale(screenRect_.size.width / geometry.screenPointSize(turns).width);
    // The composition bubble sits over the screen where it is now.
    if (auto* inputMethod = this->inputMethod()) {
        inputMethod->refreshBubble();
        inputMethod->bubble()->raise();
    }
    // The fold step, while nothing turns.
    if (!turnTo && !isTurning()) updateFold(framed_);
    update();
    // Comes last because startTurn measures from the layout just made at the old turns. The fold
    // was left alone above for the same reason: startTurn reads the stage as it stands.
    if (turnTo) startTurn(*turnTo);
}

void DeviceScreenView::setSelectionRingColor(std::optional<QColor> color) {
    if (color == selectionRingColor_) return;
    selectionRingColor_ = color;
    // The ring's path exists only while there is a colour, so turning it on or off needs the path
    // rebuilt, not just a repaint.
    layoutPass();
}

void DeviceScreenView::updateSelectionRing(const ScreenGeometry& geometry, std::optional<std::int64_t> turns,
                                           Rect bounds) {
    selectionRing_ = QPainterPath();
    if (!selectionRingColor_) return;
    // The pen is centred on the path, so half its width is added to keep the stroke's inner edge 4
    // points from the body: 2.5 / 2 + 4 = 5.25.
    const double gap = DeviceScreenPainter::selectionRingWidth / 2 + 4;
    if (folded_->isActive()) {
        // Around the folded drawing, which fills the view within its margin.
        const Rect rect = bounds.insetBy(ScreenGeometry::viewMargin - gap, ScreenGeometry::viewMargin - gap);
        const double radius = std::min(rect.width(), rect.height()) * 0.12;
        selectionRing_.addRoundedRect(qRect(rect), radius, radius);
        return;
    }
    if (framed_ && overlay_->isReady() && overlay_->placement()) {
        // Around the drawn body's own outline.
        const auto& placement = *overlay_->placement();
        const auto outline = placement.frame.bodyOutline(placement.center, placement.ptPerMM, gap);
        // An empty outline falls through to the rounded rectangle below.
        if (!outline.empty()) {
            QPolygonF polygon;
            for (const Point& p : outline) polygon << QPointF(p.x, p.y);
            selectionRing_.addPolygon(polygon);
            selectionRing_.closeSubpath();
            return;
        }
    }
    const Rect rect = framed_ ? screenRect_ : geometry.unframedScreenRect(turns, zoomScale_, bounds);
    if (rect.width() <= 0 || rect.height() <= 0) return;
    // The same thickness as the bezel layoutPass draws, so the ring follows the plain body. The
    // radius below is capped at half the ring's sides, which matters for a very small screen.
    const double pad = framed_ ? std::max(0.035 * rect.width(), 4.0)
                               : geometry.unframedBezelPadding(turns, zoomScale_, bounds);
    const Rect ring = rect.insetBy(-(gap + pad), -(gap + pad));
    const double radius =
        std::min({std::min(rect.width(), rect.height()) * geometry.screenCornerFraction() + pad + gap,
                  ring.width() / 2, ring.height() / 2});
    selectionRing_.addRoundedRect(qRect(ring), radius, radius);
}

void DeviceScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPass();
}

// ---- Folding

FoldedDevice::Screen DeviceScreenView::foldScreen() const {
    // A snapshot of the last layout, so it is right only after layoutPass has set the picture's
    // rectangle, radius and corners.
    FoldedDevice::Screen screen;
    screen.rect = pictureRect_;
    screen.radius = screenRadius_;
    screen.corners = roundedCorners_;
    screen.pictureTurns = geometry().pictureTurns(effectiveTurns());
    screen.source = contentRect_;
    return screen;
}

DeviceFrameOverlay& DeviceScreenView::panelOverlay(std::size_t index) {
    // A reference to the stored pointer, so the overlay made on first use is kept for the next
    // call. panelArt uses index 0 for the inner panel and 1 for the cover.
    DeviceFrameOverlay*& overlay = panelOverlays_[index];
    if (!overlay) {
        // Never painted itself: the stage shows its art. New art lays the
        // stage out again.
        overlay = new DeviceFrameOverlay(this);
        overlay->setHidden(true);
        QPointer<DeviceScreenView> view(this);
        overlay->onRender = [view] {
            if (view) view->askLayout();
        };
        overlay->onImages = [view] {
            if (view) view->askLayout();
        };
    }
    return *overlay;
}

// Tries a simulator's hinge first, then a fold look from the device's pose, and hides the fold
// drawing when neither applies. The painter draws the flat device exactly when that drawing is
// inactive.
void DeviceScreenView::updateFold(bool framed) {
    const Rect bounds(0, 0, width(), height());
    if (simulatorHinge_ && screenRect_.size.width > 0) {
        const DeviceFrame& frame = frames_.cachedFrame(frameState(), effectiveTurns());
        // While the device shows its cover screen (closed, or not yet open
        // far enough to light the inner one), the picture is the cover's
        // alone: drawn flat in the cover's frame as the device reports it,
        // and clicked as drawn. The stage stands for the inner panel.
        if (!frame.isGeneric && frame.foldsInHalf) {
            if (const auto geometry = simulatorGeometry(frame.turns, framed, frame.foldsInHalf, bounds)) {
                const auto art = panelArt(*geometry, framed, false);
                folded_->showSimulator(geometry->layout, {art[0], art[1]}, bounds, foldScreen(), screenRect_);
                followHinge(*simulatorHinge_);
                return;
            }
        }
    }
    // The simulator's stage isn't shown on this path, so its motion is forgotten. If it returns,
    // followHinge finds no course and poses it at once instead of swinging from an old angle.
    hingeCourse_.reset();
    hingeAsked_.reset();
    hingeLayout_.reset();
    if (framed) {
        if (const auto look = foldLook()) {
            folded_->showLook(*look, bounds, overlay_->artLayers(), overlay_->placement(), foldScreen(), true);
            return;
        }
    }
    if (folded_->isActive()) folded_->hide();
}

std::optional<FoldedDevice::Look> DeviceScreenView::foldLook() const {
    if (!pose_ || isTurning()) return std::nullopt;
    const DeviceFrame& frame = frames_.cachedFrame(frameState(), effectiveTurns());
    // Within 2 degrees of shut or flat the device is drawn flat: 1 and 179 give no fold, 90 does.
    // Both ends are excluded.
    if (frame.foldsInHalf && pose_->hingeAngle && *pose_->hingeAngle > 2 && *pose_->hingeAngle < 178)
        return FoldedDevice::Look::open(*pose_->hingeAngle, frame.turns % 2 == 0);
    if (pose_->standBy && !frame.foldsInHalf) return FoldedDevice::Look::tent();
    return std::nullopt;
}

// Works out the stage of a foldable simulator for the given turns without changing the view, so
// startTurn can ask about turns still to come. Gives nothing unless the catalogue has both panels
// with frames of their own, the inner one folding and the cover not.
std::optional<DeviceScreenView::SimulatorGeometry> DeviceScreenView::simulatorGeometry(std::int64_t turns,
                                                                                       bool framed, bool innerLit,
                                                                                       Rect area) const {
    const DeviceRecord& record = device_ ? *device_ : session_->device().get();
    const auto model = DeviceCatalog::model(record.productType);
    if (!model || !model->secondScreen) return std::nullopt;
    const auto panel = [&](DeviceModel::PixelSize pixels) {
        return DeviceCatalog::frame(record.productType, record.enclosureColor, record.isTablet(),
                                    Size{double(pixels.width), double(pixels.height)}, 0, false, std::nullopt,
                                    std::nullopt, std::nullopt, false);
    };
    SimulatorGeometry geometry;
    geometry.inner = panel(model->secondScreen->pixels);
    geometry.cover = panel(model->screenPixels);
    const DeviceFrame& inner = geometry.inner;
    if (!inner.foldsInHalf || geometry.cover.foldsInHalf || inner.isGeneric || geometry.cover.isGeneric)
        return std::nullopt;

    const Rect vb = inner.viewBounds();
    double s = 0;
    if (!zoomScale_) {
        const Rect inset = area.insetBy(FoldedDeviceLayout::fitInset, FoldedDeviceLayout::fitInset);
        if (!(inset.width() > 40 && inset.height() > 40) || vb.width() <= 0 || vb.height() <= 0) return std::nullopt;
        // The smaller ratio fits both ways: 600 by 400 points for bounds of 160 by 120 mm gives
        // min(3.33, 3.75) = 3.33 points per mm.
        s = std::min(inset.height() / vb.height(), inset.width() / vb.width());
    } else {
        // Pixels per inch over 25.4 are pixels per millimetre, and dividing by pixels per point
        // gives points. At 460 ppi, 3 pixels a point and zoom 1 that is about 6.04. An unknown
        // point scale counts as 3.
        s = *zoomScale_ * double(model->secondScreen->ppi) / 25.4 / pointScale_.value_or(3);
    }
    // Where the frame's origin goes so that the middle of its bounds, which needn't be the origin,
    // lands in the middle of the area.
    const Point center{area.midX() - vb.midX() * s, area.midY() - vb.midY() * s};
    // The device in millimetres: its body, or its screen without a frame,
    // turned as the chassis stands.
    Rect mm = framed ? Rect(-inner.bodySize.width / 2, -inner.bodySize.height / 2, inner.bodySize.width,
                            inner.bodySize.height)
                     : inner.viewScreen();
    mm = DeviceFrame::turn(mm, turns);
    const Rect device(mm.minX() * s + center.x, mm.minY() * s + center.y, mm.width() * s, mm.height() * s);

    const Point direction = DeviceFrame::turn(Point{1, 0}, turns);
    const bool even = turns % 2 == 0;
    // The device is cut in two across the turned x axis: in width at even turns, in height at odd
    // ones. With direction (1, 0), a 200 by 100 device centred at (150, 100) has offset (100, 0),
    // so first covers x from 150 to 250 and the other half x from 50 to 150.
    const double w2 = even ? device.width() / 2 : device.width();
    const double h2 = even ? device.height() : device.height() / 2;
    const Vector offset{direction.x * w2, direction.y * h2};
    const Point middle = device.center();
    const Rect first(middle.x + offset.dx / 2 - w2 / 2, middle.y + offset.dy / 2 - h2 / 2, w2, h2);

    FoldedDevice::SimulatorLayout& layout = geometry.layout;
    layout.turns = turns;
    layout.inner = true;
    layout.innerLit = innerLit;
    layout.hinge = middle;
    // The third region is the cover's and shares the first half's place. panelArt finds the
    // cover's centre by this index, so the order must stay.
    layout.regions = {first, first.offsetBy(-offset.dx, -offset.dy), first};
    layout.canvas = area;
    layout.fits = !zoomScale_;
    layout.depth = framed ? inner.depth * s : 0;
    layout.outerRadius = inner.approximateBodyRadius() * s;
    layout.bandWidth = framed ? inner.band * s : 0;
    layout.metal = inner.bandColor;
    geometry.ptPerMM = s;
    geometry.center = center;
    return geometry;
}

// With render false the overlays are laid out and their art is returned for drawing now. With
// render true the art is just prepared ahead, for the turns a motion will end at, and the overlays
// keep what they show.
std::array<FoldedDevice::PanelArt, 2> DeviceScreenView::panelArt(const SimulatorGeometry& geometry, bool framed,
                                                                  bool render) {
    const double scale = backingScale();
    const double s = geometry.ptPerMM;
    const auto& regions = geometry.layout.regions;
    const std::array<std::pair<const DeviceFrame*, Point>, 2> panels{
        std::pair{&geometry.inner, geometry.center},
        std::pair{&geometry.cover, regions.size() > 2 ? regions[2].center() : geometry.center}};
    std::array<FoldedDevice::PanelArt, 2> art;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const DeviceFrame& frame = *panels[i].first;
        const Point c = panels[i].second;
        FoldedDevice::PanelArt& panel = art[i];
        if (framed) {
            const Rect screen = frame.viewScreen();
            panel.screen = Rect(screen.minX() * s + c.x, screen.minY() * s + c.y, screen.width() * s,
                                screen.height() * s);
            // Laid out in a rectangle of the view's size that centres the
            // frame on its point.
            const Rect vb = frame.viewBounds();
            const Rect layoutRect(vb.midX() * s + c.x - width() / 2.0, vb.midY() * s + c.y - height() / 2.0, width(),
                                  height());
            DeviceFrameOverlay& overlay = panelOverlay(i);
            if (!render) {
                overlay.update(frame, s, std::nullopt, layoutRect, scale);
                panel.rendered = overlay.artLayers();
            } else if (const auto plan = overlay.plan(frame, s, std::nullopt, layoutRect, scale)) {
                // Art already shown or already being prepared isn't asked for again, so repeated
                // turns to the same place don't start the work over.
                const bool shown = overlay.shown() && *overlay.shown() == plan->request;
                const auto prepared = overlay.preparedRequest();
                if (!shown && !(prepared && *prepared == plan->request)) overlay.prepare(plan->request, {});
            }
        } else if (regions.size() > 2) {
            // Without a frame the inner screen spans both halves, and the cover takes its own
            // region.
            panel.screen = i == 0 ? regions[0].unionWith(regions[1]) : regions[2];
        }
        panel.bleed = 1 / scale;
        panel.screenRadius = frame.screenClipRadius() * s;
        panel.screenCorners = frame.clippedScreenCorners();
    }
    return art;
}

// Runs on every layout that shows the stage, so it has to tell a new angle from a repeated one.
// hingeAsked_ holds the last goal, hingeCourse_ the motion towards it, and hingeLayout_ the stage
// the motion was last planned for.
void DeviceScreenView::followHinge(double angle) {
    const double now = hostMediaTime();
    const bool shown = window()->windowHandle() && isVisible();
    if (hingeCourse_ && shown && !motionReduced()) {
        HingeCourse& course = *hingeCourse_;
        // Brought up to the present before a new goal is set, so the motion bends from where the
        // hinge is now instead of jumping.
        course.advance(now);
        const bool asked = !hingeAsked_ || *hingeAsked_ != angle;
        if (asked) {
            // A dragged angle is tracked; a posture or a swing is swung to
            // a moment later.
            if (hingeFollows_)
                course.follow(angle, now);
            else
                course.swing(angle, now + 0.05);
            hingeAsked_ = angle;
        }
        if (course.isAtRest()) {
            hingeLayout_.reset();
            folded_->poseSimulator(course.spring.angle);
            return;
        }
        // The same angle on the same stage: the motion planned still holds.
        if (!asked && hingeLayout_ == folded_->simulator()) return;
        // A new goal or a changed stage, such as a resized view, needs the motion planned again,
        // from the current moment and at 120 angles a second.
        hingeLayout_ = folded_->simulator();
        constexpr double every = 1.0 / 120;
        folded_->animateSimulator(course.angles(now, every, 4), every, now);
        return;
    }
    // The first angle, or no motion: posed at once, the course at rest.
    hingeCourse_.emplace(angle, now);
    hingeAsked_ = angle;
    hingeLayout_.reset();
    folded_->poseSimulator(angle);
}

// ---- Motion

void DeviceScreenView::playShake() {
    if (motionReduced()) return;
    const Size body = drawnBodySize();
    const double amplitude = ScreenGeometry::shakeAmplitude(body.width > 0 ? body.width : screenRect_.size.width);
    // stop() before the end doesn't raise finished, so the earlier shake can't reset the offset
    // during the new one.
    if (shake_) shake_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("shake"));
    animation->setDuration(350);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    const double steps[] = {0, -1, 0.85, -0.6, 0.35, -0.15, 0};
    // Seven keys at sixths of the duration. With an amplitude of 10 the device goes through 0,
    // -10, 8.5, -6, 3.5, -1.5 and back to 0, so it starts and ends in place.
    for (int i = 0; i < 7; ++i) animation->setKeyValueAt(i / 6.0, steps[i] * amplitude);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shakeOffset_ = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // A zero offset also lets the painter's drawingMoves turn false, after which a new frame
        // repaints the screen alone again.
        shakeOffset_ = 0;
        update();
    });
    shake_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Rotation

bool DeviceScreenView::isTurning() const {
    return turn_ && turn_->turning();
}

void DeviceScreenView::settleTurn() {
    if (turn_) turn_->settle();
}

bool DeviceScreenView::turnsAnimate() const {
    if (animatesTurns) return *animatesTurns;
    const QWindow* shown = window()->windowHandle();
    // An unexposed window, a minimised one for instance, shows no motion, so layoutPass then takes
    // new turns at once.
    return isVisible() && shown && shown->isExposed();
}

QRect DeviceScreenView::drawnScreen() const {
    if (screenRect_.size.width <= 0 || screenRect_.size.height <= 0) return {};
    // Rounded outwards to whole points: a screen from x 10.4 to 50.2 gives 10 to 51.
    return qRect(screenRect_).toAlignedRect();
}

Size DeviceScreenView::drawnBodySize() const {
    const ScreenGeometry geometry = this->geometry();
    const auto turns = effectiveTurns();
    DeviceFrameResolution::BodyInputs inputs;
    inputs.screenRect = screenRect_;
    // Needs both the wish for a frame and a last layout that placed one. The cached frame is then
    // the one that layout used, so this is meant to be called after a layout.
    inputs.showsFrameArt = wantsFrame() && framed_;
    if (inputs.showsFrameArt) inputs.frame = frames_.deviceFrame();
    inputs.viewSize = Size{double(width()), double(height())};
    inputs.fitting = !zoomScale_;
    inputs.watchZoomLimit = geometry.watchZoomLimit();
    inputs.screenPointSize = geometry.screenPointSize(turns);
    return DeviceFrameResolution::drawnBodySize(inputs);
}

// Gathers where the motion starts, from the layout as it stands, and where it ends, computed for
// the turns to come. layoutTurns_ isn't touched: it changes in onSettle, and until then layouts
// stay at the old turns.
void DeviceScreenView::startTurn(std::int64_t to) {
    if (!layoutTurns_) return;
    const Rect bounds(0, 0, width(), height());
    const ScreenGeometry geometry = this->geometry();
    MirrorScrollView* scroll = scrollView();
    ScreenTurn::Start start;
    start.from = layoutTurns_;
    start.to = to;
    start.clockwise = turnsClockwise_;
    start.bounds = bounds;
    start.screen = screenRect_;
    start.body = drawnBodySize();
    start.zoomed = zoomScale_.has_value();
    std::optional<Size> fitting;
    if (zoomScale_) fitting = fittingSize(to, *zoomScale_);
    start.area = ScreenTurn::targetArea(bounds, fitting,
                                        scroll ? ScreenTurn::Host::scrollView : ScreenTurn::Host::none,
                                        scroll ? scroll->visibleSize() : Size());
    // A scroll view moves the view after the turn so the device's middle
    // stays where it is on the display.
    if (zoomScale_ && scroll) {
        const Point kept = scroll->centreKeepingOrigin(start.area.size);
        start.centring = Vector{scroll->horizontalScrollBar()->value() - kept.x,
                                scroll->verticalScrollBar()->value() - kept.y};
    }
    if (wantsFrame()) {
        // Resolved directly because the cache has to go on serving the old turns while the motion
        // plays.
        const DeviceFrame frame = DeviceFrameResolution::resolveDeviceFrame(frameState(), to);
        const FrameScales scales = frameScales(frame, to);
        start.frame = ScreenTurn::FrameAhead{frame, scales.ptPerMM, scales.maxPtPerMM, backingScale()};
    }
    start.unframedScreen = geometry.unframedScreenRect(to, zoomScale_, start.area);
    if (const auto& stage = folded_->simulator()) {
        // The stage turns as a whole: from its drawn size at the hinge
        // now to the new orientation's, whose panel frames render ahead.
        const bool framed = wantsFrame();
        const auto next = simulatorGeometry(to, framed, stage->innerLit, start.area);
        if (next) panelArt(*next, framed, true);
        double angle = simulatorHinge_.value_or(180);
        if (hingeCourse_) {
            // A hinge may be swinging when the turn begins, so the angle it has reached is used,
            // not its goal.
            hingeCourse_->advance(hostMediaTime());
            angle = hingeCourse_->spring.angle;
        }
        const auto now = stage->stage(angle);
        ScreenTurn::Start::Stage ends;
        ends.body = Size{now.bounds.width() * now.scale, now.bounds.height() * now.scale};
        if (next && now.scale > 0 && ends.body.width > 0) {
            const auto after = next->layout.stage(angle);
            if (after.bounds.width() * after.scale > 0) {
                // After an odd number of quarter turns the side that was the width stands as the
                // height, so the new height is compared with the old width. A body drawn 300 wide
                // that ends 200 high at scale 1.2 gives 240 / 300 = 0.8.
                const bool quarter = TurnMotion::step(*layoutTurns_, to, turnsClockwise_) % 2 != 0;
                ends.endScale = (quarter ? after.bounds.height() : after.bounds.width()) * after.scale / ends.body.width;
            }
        }
        start.stage = ends;
    }
    start.reducesMotion = motionReduced();
    turn_->start(start);
}

// To be called once the new zoom is laid out, with the screen's earlier rectangle: the new layout
// is drawn transformed back to the old place and eased to its own. With no transform to play, or
// reduced motion, the layout simply stands.
void DeviceScreenView::animateZoom(Rect from) {
    const auto transform = MirrorDocument::zoomTransform(from, screenRect_, Rect(0, 0, width(), height()));
    if (!transform || motionReduced()) return;
    if (zoomAnimation_) zoomAnimation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("zoom"));
    animation->setDuration(300);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.2, 0.9), QPointF(0.25, 1.0), QPointF(1, 1));
    animation->setEasingCurve(curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    const MirrorDocument::ZoomTransform start = *transform;
    // Set before the animation's first step, so that no paint shows the new layout untransformed
    // in between.
    zoomMotion_ = start;
    connect(animation, &QVariantAnimation::valueChanged, this, [this, start](const QVariant& value) {
        const double t = value.toDouble();
        // Goes to scale 1 and no translation as t reaches 1. From scale 0.5 and a translation of
        // 40, the halfway point is 0.75 and 20.
        zoomMotion_ = MirrorDocument::ZoomTransform{start.scale + (1 - start.scale) * t,
                                                    Vector{start.translation.dx * (1 - t), start.translation.dy * (1 - t)}};
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        zoomMotion_.reset();
        update();
    });
    zoomAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}


// ---- The parts

MirrorScrollView* DeviceScreenView::scrollView() const {
    // Finds the nearest scroll view above, looked up on each call so that a new parent is noticed.
    // Null when there is none, and callers check for it.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<MirrorScrollView*>(up)) return scroll;
    return nullptr;
}

void DeviceScreenView::setTile(DeviceScreenTile* tile, QObject* lifetime) {
    // DeviceScreenTile is no QObject and can't be watched for its end by itself, hence the object
    // that comes with it.
    tile_ = tile;
    tileObject_ = lifetime;
}

void DeviceScreenView::submit(std::function<void()> action) {
    // One queue takes touches, button presses and typed text, which is what keeps their order.
    // keyboard_ isn't checked, so this must not be called after the destructor has begun.
    keyboard_->submit(std::move(action));
}

OrderedDeviceInput& DeviceScreenView::orderedInput() {
    return keyboard_->orderedInput();
}

MirrorInputMethod* DeviceScreenView::inputMethod() const {
    return keyboard_ ? keyboard_->inputMethod() : nullptr;
}

void DeviceScreenView::copy() {
    keyboard_->copy();
}

void DeviceScreenView::paste() {
    keyboard_->paste();
}

void DeviceScreenView::releaseAllKeys() {
    keyboard_->releaseAllKeys();
}

void DeviceScreenView::releaseDeviceModifiers() {
    keyboard_->releaseDeviceModifiers();
}

bool DeviceScreenView::event(QEvent* event) {
    // A view that leaves the screen ends its rotation where it was going.
    if (event->type() == QEvent::Hide) {
        settleTurn();
        // Shown again, the fold starts afresh from the device's pose.
        folded_->hide();
        hingeCourse_.reset();
        hingeAsked_.reset();
        hingeLayout_.reset();
    }
    // The parts come after the first events (a child added) and go before
    // the last.
    if (event->type() == QEvent::NativeGesture && pointer_ &&
        pointer_->nativeGestureEvent(static_cast<QNativeGestureEvent*>(event)))
        return true;
    if (event->type() == QEvent::KeyPress) {
        // Tab is the device's (the keyboard part sends it); with Ctrl it
        // leaves the mirror for the next or previous control.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            // The argument is true for the next control: Ctrl+Tab goes forward, while Backtab or
            // Shift goes back. Returning true keeps the key from the keyboard part and so from the
            // device.
            focusNextPrevChild(!(key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier)));
            return true;
        }
    }
    // The keyboard part sees the event before QWidget does, and true from it ends the handling
    // here.
    if (keyboard_ && keyboard_->viewEvent(event)) return true;
    return QWidget::event(event);
}

void DeviceScreenView::paintEvent(QPaintEvent* event) {
    // The painter's own QPainter has ended when this returns, which the second one below needs, as
    // Qt allows one active painter on a widget. The ring thus lands on top of the picture.
    painter_->paint(event);
    // The keyboard's place, as every control marks it: around the view
    // while keys go to the device.
    if (hasFocus()) {
        QPainter painter(this);
        FocusRing::paint(painter, this, rect().adjusted(1, 1, -1, -1));
    }
}

void DeviceScreenView::mousePressEvent(QMouseEvent* event) {
    pointer_->mousePressEvent(event);
}

void DeviceScreenView::mouseMoveEvent(QMouseEvent* event) {
    pointer_->mouseMoveEvent(event);
}

void DeviceScreenView::mouseReleaseEvent(QMouseEvent* event) {
    pointer_->mouseReleaseEvent(event);
}

void DeviceScreenView::contextMenuEvent(QContextMenuEvent* event) {
    if (!pointer_->contextMenuEvent(event)) QWidget::contextMenuEvent(event);
}

void DeviceScreenView::leaveEvent(QEvent* event) {
    pointer_->leaveEvent();
    QWidget::leaveEvent(event);
}

void DeviceScreenView::wheelEvent(QWheelEvent* event) {
    // What the pointer part doesn't take goes to QWidget, which ignores it, so Qt offers the wheel
    // to the parent and a scroll view above can move.
    if (!pointer_->wheelEvent(event)) QWidget::wheelEvent(event);
}

void DeviceScreenView::keyPressEvent(QKeyEvent* event) {
    keyboard_->keyPressEvent(event);
}

void DeviceScreenView::keyReleaseEvent(QKeyEvent* event) {
    keyboard_->keyReleaseEvent(event);
}

void DeviceScreenView::inputMethodEvent(QInputMethodEvent* event) {
    keyboard_->inputMethodEvent(event);
}

QVariant DeviceScreenView::inputMethodQuery(Qt::InputMethodQuery query) const {
    return keyboard_->inputMethodQuery(query);
}

void DeviceScreenView::focusInEvent(QFocusEvent* event) {
    releaseDeviceModifiers();
    QWidget::focusInEvent(event);
}

void DeviceScreenView::focusOutEvent(QFocusEvent* event) {
    // Once the focus has gone, the release of a held key is sent to another widget. Without this
    // the key would stay down on the device.
    releaseAllKeys();
    QWidget::focusOutEvent(event);
}

}  // namespace tolvane
