#include "mirror/DeviceScreenView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEasingCurve>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <cmath>
#include <numbers>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "catalog/DeviceCatalog.h"
#include "common/BandPainting.h"
#include "common/CommandKeys.h"
#include "devicetools/Shake.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"
#include "frames/DeviceFrameRenderer.h"
#include "frames/FrameResolution.h"
#include "logging/Log.h"
#include "media/DisplayLayer.h"
#include "media/MirrorSurface.h"
#include "mirror/ButtonHintView.h"
#include "mirror/CompositionBubble.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenTile.h"
#include "mirror/LayerPicture.h"
#include "mirror/MacKeyCode.h"
#include "mirror/MirrorClipboard.h"
#include "mirror/MirrorInputMethod.h"
#include "mirror/MirrorPaint.h"
#include "mirror/MirrorScrollView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/OrderedDeviceInput.h"
#include "mirror/ScreenTurn.h"
#include "mirror/ScrollInput.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {

namespace {

// The stroke of the selection ring around a selected canvas tile's device.
constexpr double selectionRingWidth = 2.5;

// How far below the plain bezel its shadow falls.
constexpr double bezelShadowDrop = 6;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QRectF qRect(const Rect& r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

DeviceKeyboard::Flags flagsOf(Qt::KeyboardModifiers modifiers) {
    // The computer's Ctrl stands for Command, Alt for Option and Super for
    // Control.
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::MetaModifier),
            modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::ControlModifier)};
}

// A key event that types printing characters and nothing else. Read by
// whole characters: one beyond the basic plane (an emoji) comes as two
// UTF-16 units, neither of which prints on its own.
bool typesAsText(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) return false;
    for (const char32_t c : text.toUcs4())
        if (!QChar::isPrint(c)) return false;
    return true;
}

// A frame that differs in what the drawn device depends on.
bool differsInLooks(const std::optional<DeviceRecord>& a, const DeviceRecord& b) {
    if (!a) return true;
    return a->productType != b.productType || a->enclosureColor != b.enclosureColor ||
           a->isTablet() != b.isTablet() || a->isAndroidTV() != b.isAndroidTV();
}

}  // namespace

DeviceScreenView::DeviceScreenView(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    init();
}

DeviceScreenView::DeviceScreenView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   std::shared_ptr<MirrorZoom> zoom, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), session_(std::move(session)), zoom_(std::move(zoom)) {
    init();
    if (zoom_) {
        std::weak_ptr<MirrorZoom> weak = zoom_;
        onFitScale = [weak](double scale) {
            if (auto zoom = weak.lock()) zoom->setFitScale(scale);
        };
        watch_.on(zoom_->changed, [this] { setZoomScale(zoom_->scale()); });
        setZoomScale(zoom_->scale());
    }
    if (model_) {
        watch_.on(model_->showDeviceFrame().changed(), [this] { takeSession(model_->showDeviceFrame().get()); });
        takeSession(model_->showDeviceFrame().get());
    }
    layoutPass();
}

void DeviceScreenView::init() {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    overlay_ = new DeviceFrameOverlay(this);
    hint_ = new ButtonHintView(this);
    overlay_->setHint(hint_);
    turn_ = new ScreenTurn(this, overlay_);
    turn_->onSettle = [this](std::int64_t to) {
        // The motion's end state gives way to the layout at the new turns
        // in the same paint.
        layoutTurns_ = to;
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
            if (view->onCrownTurn) view->onCrownTurn(amount);
            if (view->scrollInput_) view->scrollInput_->queueCrownTurn(amount);
        };
    }
    {
        // Wheels and touchpads scroll and pinch on the device, turn the
        // drawn crown, or move the mirror in its window.
        QPointer<DeviceScreenView> view(this);
        ScrollRouting::Host host;
        host.normalizedPoint = [view](Point at, bool clamped) -> std::optional<NormalizedPoint> {
            if (!view) return std::nullopt;
            return view->normalizedPoint(QPointF(at.x, at.y), clamped);
        };
        host.screenSize = [view] { return view ? view->screenRect_.size : Size(); };
        host.pictureTurns = [view]() -> std::int64_t {
            return view ? view->geometry().pictureTurns(view->effectiveTurns()) : 0;
        };
        host.canPan = [view] { return view && view->canPan(); };
        host.inTile = [view] { return view && view->tile(); };
        host.selectTile = [view] {
            if (auto* tile = view ? view->tile() : nullptr) tile->select();
        };
        host.turning = [view] { return view && view->isTurning(); };
        host.turnCrown = [view](Point at, double amount) {
            return view && view->overlay_ && view->overlay_->turnCrown(at, amount);
        };
        scrollInput_ = new ScrollInput(
            session_, std::move(host),
            [view](std::function<void()> action) {
                if (view) view->submit(std::move(action));
            },
            this);
    }
    setAccessibleName(tr("Mirrored screen of ") + QString::fromStdString(session_->device().get().name));
    // Tab is the device's here: how to leave the mirror by keyboard.
    setAccessibleDescription(tr("Keys go to the device; %1 moves to the next control, %2 to the one before")
                                 .arg(keyText(nextControlKey()), keyText(previousControlKey())));
    device_ = session_->device().get();
    const auto surface = session_->engine ? session_->engine->surface() : nullptr;
    if (surface) layer_ = surface->layer();
    {
        // A foldable simulator's panels come with pictures of their own.
        std::shared_ptr<SimulatorPanelPictures> panels;
        if (auto* simulator = dynamic_cast<SimulatorEngine*>(session_->engine.get()))
            panels = simulator->panelPictures();
        folded_ = new FoldedDevice(surface, panels, {}, this);
        QPointer<DeviceScreenView> view(this);
        folded_->onChange = [view] {
            if (view) view->update();
        };
        folded_->reducesMotion = [view] { return view && view->motionReduced(); };
    }
    if (layer_) {
        // The layer tells of new pictures on whichever thread shows them.
        // Only the first after a paint reaches the main thread; the paint
        // then draws whatever the layer shows by that time.
        QPointer<DeviceScreenView> view(this);
        layerWatch_ = layer_->shownChanged.connect([view, asked = repaintAsked_] {
            if (asked->exchange(true)) return;
            if (MainQueue::isMainThread()) {
                if (view) view->repaintScreen();
                return;
            }
            MainQueue::post([view] {
                if (view) view->repaintScreen();
            });
        });
    }
    // Shakes are told on the thread that shook.
    QPointer<QObject> guard(this);
    shakeWatch_ = NotificationCenter::defaultCenter().addObserver(
        std::string(NotificationName::deviceShaken), [guard, udid = session_->udid](const Notification& note) {
            const auto found = note.userInfo.find("udid");
            if (found == note.userInfo.end() || found->second != udid) return;
            onMainThread(guard, [guard] {
                if (auto* view = qobject_cast<DeviceScreenView*>(guard.data())) view->playShake();
            });
        });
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

    // Text composed with the desktop's input methods is shown over the
    // screen and typed in its turn; an engine that can't take composed text
    // gets keys only.
    QPointer<DeviceScreenView> self(this);
    MirrorInputMethod::Hooks methodHooks;
    methodHooks.type = [self](const std::string& text) {
        if (self) self->orderedInput().type(text);
    };
    methodHooks.pendingText = [self] {
        return self && self->orderedInput_ ? self->orderedInput_->pendingText() : "";
    };
    methodHooks.screenRect = [self] { return self ? self->screenRect_ : Rect(); };
    inputMethod_ = new MirrorInputMethod(this, std::move(methodHooks));
    setAttribute(Qt::WA_InputMethodEnabled,
                 session_->engine && MirrorInputMethod::takesComposedText(*session_->engine));
    MirrorClipboard::Hooks clipboardHooks;
    clipboardHooks.clipboardText = desktopClipboardText;
    clipboardHooks.finishComposition = [self] {
        if (self) self->inputMethod_->finishComposition();
    };
    clipboardHooks.submit = [self](MirrorClipboard::Action action) {
        if (self) self->submit(std::move(action));
    };
    clipboard_ =
        std::make_unique<MirrorClipboard>(session_, HostPasteboard::general(), std::move(clipboardHooks));
    takeSession(showsDeviceFrame_);
}

DeviceScreenView::~DeviceScreenView() {
    // Leaving: nothing stays held on the device.
    if (orderedInput_) {
        orderedInput_->willType = nullptr;
        orderedInput_->didType = nullptr;
        orderedInput_->onChange = nullptr;
    }
    releaseAllKeys();
}

void DeviceScreenView::publishFocusedValues(FocusedValues& values) const {
    values.deviceSession = session_;
    if (zoom_) values.mirrorZoom = zoom_;
}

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
    turnsClockwise_ = session_->rotation() ? session_->rotation()->clockwise : std::nullopt;
    if (const auto turns = session_->deviceTurns().get(); turns != deviceTurns_) {
        deviceTurns_ = turns;
        geometryChanged = true;
    }
    // A foldable simulator's chassis, pose and hinge, when it reports a
    // posture.
    const bool foldingSimulator = device_->isSimulator() && session_->foldPosture().get().has_value();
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
    hingeFollows_ = hinge && !hinge->swings();
    if (const auto angle = foldingSimulator ? session_->hingeAngle() : std::nullopt; angle != simulatorHinge_) {
        simulatorHinge_ = angle;
        relayout = true;
    }
    if (showsDeviceFrame != showsDeviceFrame_) {
        showsDeviceFrame_ = showsDeviceFrame;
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
    if (scale == zoomScale_) return;
    zoomScale_ = scale;
    settleTurn();
    askLayout();
}

std::optional<std::int64_t> DeviceScreenView::effectiveTurns() const {
    return layoutTurns_ ? layoutTurns_ : targetTurns();
}

std::optional<std::int64_t> DeviceScreenView::targetTurns() const {
    if (chassisTurns_) return chassisTurns_;
    return deviceTurns_ ? deviceTurns_ : orientationTurns_;
}

ScreenGeometry DeviceScreenView::geometry() const {
    ScreenGeometry geometry{ScreenGeometry::Kind::of(device_ ? *device_ : session_->device().get()),
                            frameSize_, pointScale_, orientationTurns_};
    geometry.pictureBaseTurns = DeviceFrameResolution::pictureBaseTurns(frameState());
    return geometry;
}

Size DeviceScreenView::fittingSize(std::optional<std::int64_t> turns, double zoom) const {
    const ScreenGeometry geometry = this->geometry();
    if (!wantsFrame()) return geometry.fittingSize(turns, zoom);
    // The frame's bounds at the zoom's size of the screen, with the margin
    // a drawn device keeps to its view's edges.
    const DeviceFrameResolution::State state = frameState();
    const DeviceFrame frame = turns == effectiveTurns() ? frames_.cachedFrame(state, turns)
                                                        : DeviceFrameResolution::resolveDeviceFrame(state, turns);
    const double k = zoom * geometry.screenPointSize(turns).width / std::max(0.001, frame.viewScreen().width());
    const Rect bounds = frame.viewBounds();
    const double margin = 2 * ScreenGeometry::viewMargin;
    return {bounds.width() * k + margin, bounds.height() * k + margin};
}

bool DeviceScreenView::motionReduced() const {
    if (reducesMotion) return *reducesMotion;
    return session_->reducesMotion && session_->reducesMotion();
}

void DeviceScreenView::askLayout() {
    layoutPass();
}

bool DeviceScreenView::wantsFrame() const {
    return showsDeviceFrame_ && DeviceFrameRenderer::shared().isAvailable();
}

double DeviceScreenView::backingScale() const {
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

void DeviceScreenView::layoutPass() {
    const Rect bounds(0, 0, width(), height());
    const ScreenGeometry geometry = this->geometry();
    // The device stands at other turns: played from the turns laid out
    // when it can be seen, else taken at once.
    std::optional<std::int64_t> turnTo;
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
    bezel_ = QPainterPath();
    if (framed) {
        screenRect_ = *framed;
        const DeviceFrame& frame = *overlay_->frame();
        const double pixel = 1 / scale;
        pictureRect_ = Rect(screenRect_.minX() - pixel, screenRect_.minY() - pixel, screenRect_.width() + 2 * pixel,
                            screenRect_.height() + 2 * pixel);
        screenRadius_ = screenRect_.width() * frame.screenClipRadius() / std::max(1.0, frame.viewScreen().width());
        roundedCorners_ = frame.clippedScreenCorners();
        // The plain body stands in until the frame's images are in.
        if (!overlay_->isReady() && screenRect_.size.width > 0) {
            const double pad = std::max(0.035 * screenRect_.width(), 4.0);
            const double radius =
                std::min(screenRect_.size.width, screenRect_.size.height) * geometry.screenCornerFraction();
            bezel_.addRoundedRect(qRect(screenRect_).adjusted(-pad, -pad, pad, pad), radius + pad, radius + pad);
        }
    } else {
        screenRect_ = geometry.unframedScreenRect(turns, zoomScale_, bounds);
        pictureRect_ = screenRect_;
        const double pad = geometry.unframedBezelPadding(turns, zoomScale_, bounds);
        const double radius = std::min(screenRect_.size.width, screenRect_.size.height) * geometry.screenCornerFraction();
        if (screenRect_.size.width > 0)
            bezel_.addRoundedRect(qRect(screenRect_).adjusted(-pad, -pad, pad, pad), radius + pad, radius + pad);
        screenRadius_ = radius;
        roundedCorners_ = {true, true, true, true};
        // No buttons are drawn: none stays pressed or hovered.
        cancelFramePress();
        overlay_->hoverAt(std::nullopt);
    }
    // The shadow's rings, widest first, made once a layout rather than on
    // every frame.
    shadow_.clear();
    ++layoutCount_;
    if (!bezel_.isEmpty() && !framed_)
        for (int i = 6; i >= 1; --i) {
            QPainterPathStroker widen;
            widen.setWidth(i * 3);
            shadow_.push_back(widen.createStroke(bezel_).united(bezel_));
        }
    updateSelectionRing(geometry, turns, bounds);
    if (!zoomScale_ && screenRect_.size.width > 0 && onFitScale)
        onFitScale(screenRect_.size.width / geometry.screenPointSize(turns).width);
    // The composition bubble sits over the screen where it is now.
    if (inputMethod_) {
        inputMethod_->refreshBubble();
        inputMethod_->bubble()->raise();
    }
    // The fold step, while nothing turns.
    if (!turnTo && !isTurning()) updateFold(framed_);
    update();
    if (turnTo) startTurn(*turnTo);
}

void DeviceScreenView::setSelectionRingColor(std::optional<QColor> color) {
    if (color == selectionRingColor_) return;
    selectionRingColor_ = color;
    layoutPass();
}

void DeviceScreenView::updateSelectionRing(const ScreenGeometry& geometry, std::optional<std::int64_t> turns,
                                           Rect bounds) {
    selectionRing_ = QPainterPath();
    if (!selectionRingColor_) return;
    const double gap = selectionRingWidth / 2 + 4;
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
    const double pad = framed_ ? std::max(0.035 * rect.width(), 4.0)
                               : geometry.unframedBezelPadding(turns, zoomScale_, bounds);
    const Rect ring = rect.insetBy(-(gap + pad), -(gap + pad));
    const double radius =
        std::min({std::min(rect.width(), rect.height()) * geometry.screenCornerFraction() + pad + gap,
                  ring.width() / 2, ring.height() / 2});
    selectionRing_.addRoundedRect(qRect(ring), radius, radius);
}

void DeviceScreenView::repaintScreen() {
    if (overlay_->isStepping()) {
        // Each step of the board paints the whole view with the newest
        // picture, a display period apart: a picture between two steps
        // waits for the next rather than painting the screen once more.
        // Should the steps stop without a paint, it paints by itself.
        if (!heldPicture_) {
            heldPicture_ = new QTimer(this);
            heldPicture_->setSingleShot(true);
            heldPicture_->setTimerType(Qt::PreciseTimer);
            connect(heldPicture_, &QTimer::timeout, this, [this] { update(); });
        }
        if (!heldPicture_->isActive()) {
            const QScreen* shown = screen();
            const double rate = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60.0;
            heldPicture_->start(std::max(1, int(std::lround(1000 / rate))));
        }
        return;
    }
    // A new frame changes the screen alone, unless the drawing moves.
    if (shakeOffset_ != 0 || zoomMotion_ || isTurning()) {
        update();
        return;
    }
    update(qRect(pictureRect_).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void DeviceScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPass();
}

void DeviceScreenView::paintEvent(QPaintEvent* event) {
    // Cleared before the layer is read: a frame shown from here on asks
    // for the next paint.
    repaintAsked_->store(false);
    // A paint of all the screen shows of itself shows the held picture.
    if (heldPicture_ && heldPicture_->isActive() &&
        ((QRegion(qRect(pictureRect_).toAlignedRect()) & visibleRegion()) - event->region()).isEmpty())
        heldPicture_->stop();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (screenRect_.isEmpty()) return;
    // While a board moves in steps (a pan, a zoom), the region to paint
    // comes in a few rectangles (what of the view the step moved). Painted through each in
    // turn, every clip the paint makes stays a rectangle, which keeps Qt's
    // raster engine on its fast paths.
    const QRegion& region = event->region();
    if (overlay_->isStepping() && region.rectCount() > 1 && region.rectCount() <= 4) {
        for (const QRect& part : region) {
            painter.save();
            painter.setClipRect(part);
            paintDevice(painter);
            painter.restore();
        }
        return;
    }
    paintDevice(painter);
}

void DeviceScreenView::paintDevice(QPainter& painter) {
    // The drawn device, turning, shaken or carried by a zoom's motion.
    if (const auto turning = turn_->transform()) painter.setTransform(*turning, true);
    painter.translate(shakeOffset_, 0);
    if (zoomMotion_) {
        const QPointF centre(width() / 2.0, height() / 2.0);
        painter.translate(centre + QPointF(zoomMotion_->translation.dx, zoomMotion_->translation.dy));
        painter.scale(zoomMotion_->scale, zoomMotion_->scale);
        painter.translate(-centre);
    }
    if (!selectionRing_.isEmpty() && selectionRingColor_) {
        // Behind the device, around it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*selectionRingColor_, selectionRingWidth));
        painter.drawPath(selectionRing_);
    }
    if (folded_->isActive()) {
        // The folded drawing stands in for the flat device.
        folded_->paint(painter);
    } else {
        paintFlat(painter);
    }
    painter.setTransform(QTransform());
    paintTapMarks(painter);
}

void DeviceScreenView::paintFlat(QPainter& painter) {
    // The shadows keep falling down the screen while the device turns.
    // The live picture covers its rounded rectangle opaquely; the part
    // clear of its corners needs no shadow under it.
    const double cornerDepth = screenRadius_ * (1 - std::numbers::sqrt2 / 2) + 1;
    const Rect covered = pictureRect_.insetBy(cornerDepth, cornerDepth);
    overlay_->paintBehindScreen(
        painter, turn_->shadowOffset(Vector{0, DeviceFrameOverlay::shadowDrop}),
        covered.width() > 0 && covered.height() > 0 ? std::optional<Rect>(covered) : std::nullopt);
    if (!bezel_.isEmpty()) {
        // A soft shadow below the body, then the body: drawn once for the
        // layout and the shadow's fall, and copied into every paint (each
        // new frame repaints the screen over them).
        const Vector drop = turn_->shadowOffset(Vector{0, bezelShadowDrop});
        const double scale = devicePixelRatioF();
        if (bezelPicture_.image.isNull() || bezelPicture_.layout != layoutCount_ ||
            bezelPicture_.drop != drop || bezelPicture_.image.devicePixelRatio() != scale) {
            QRectF reach = bezel_.boundingRect();
            for (const auto& ring : shadow_) reach |= ring.boundingRect().translated(drop.dx, drop.dy);
            reach.adjust(-2, -2, 2, 2);
            const QPointF at(std::floor(reach.left() * scale) / scale,
                             std::floor(reach.top() * scale) / scale);
            QImage image(QSize(int(std::ceil((reach.right() - at.x()) * scale)),
                               int(std::ceil((reach.bottom() - at.y()) * scale)))
                             .expandedTo(QSize(1, 1)),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            QPainter draw(&image);
            draw.setRenderHint(QPainter::Antialiasing);
            draw.translate(-at);
            draw.setPen(Qt::NoPen);
            draw.setBrush(QColor(0, 0, 0, 14));
            draw.translate(drop.dx, drop.dy);
            for (const auto& ring : shadow_) draw.drawPath(ring);
            draw.translate(-drop.dx, -drop.dy);
            draw.setBrush(QColor(20, 20, 20));
            draw.setPen(QPen(QColor(89, 89, 89), 1));
            draw.drawPath(bezel_);
            draw.end();
            bezelPicture_ = BezelPicture{std::move(image), at, drop, layoutCount_};
        }
        painter.drawImage(bezelPicture_.at, bezelPicture_.image);
    }

    const QRectF screen = qRect(pictureRect_);
    const auto sample = layer_ ? layer_->shown() : std::nullopt;
    const QImage picture = sample ? layerPicture(sample->buffer) : QImage();
    // While a board moves in steps, each step's picture is sampled the fast
    // way, clipped by rectangles but for the corners: the next step
    // replaces it, and the paint after the last is smooth with shaded edges.
    const bool smooth = !overlay_->isStepping();
    const auto paintScreen = [&] {
        painter.fillRect(screen, Qt::black);
        // The live part of the picture (the rest is the stream's margin),
        // turned into place when its turns differ from the drawn device's.
        drawPicture(painter, picture, screen, contentRect_, geometry().pictureTurns(effectiveTurns()),
                    smooth);
    };
    if (smooth || painter.transform().type() > QTransform::TxScale) {
        painter.save();
        painter.setClipPath(screenClip(screen, screenRadius_, roundedCorners_), Qt::IntersectClip);
        paintScreen();
        painter.restore();
    } else {
        // Sampling the large live picture is most of a step's paint: it is
        // sampled once into the screen's pixels, in bands on the pool, and
        // copied into each piece.
        const auto sampled = sampledPicture(painter, picture, screen);
        paintScreenInPieces(painter, screen, screenRadius_, roundedCorners_, [&] {
            if (!sampled) {
                paintScreen();
                return;
            }
            painter.save();
            painter.setWorldTransform(QTransform());
            const QTransform toDevice = painter.deviceTransform();
            QImage shown = sampled->second;
            shown.setDevicePixelRatio(toDevice.m11());
            painter.drawImage(toDevice.inverted().map(QPointF(sampled->first)), shown);
            painter.restore();
        });
    }
    overlay_->paintOverScreen(painter);
}

std::optional<std::pair<QPoint, QImage>> DeviceScreenView::sampledPicture(QPainter& painter,
                                                                          const QImage& picture,
                                                                          const QRectF& screen) {
    const QTransform toDevice = painter.deviceTransform();
    if (picture.isNull() || toDevice.type() > QTransform::TxScale) return std::nullopt;
    // Only the part this paint shows.
    QRect pixels = toDevice.mapRect(screen).toAlignedRect();
    if (painter.hasClipping()) pixels &= toDevice.mapRect(painter.clipBoundingRect()).toAlignedRect();
    if (const QRegion system = painter.paintEngine()->systemClip(); !system.isEmpty())
        pixels &= system.boundingRect();
    if (pixels.isEmpty()) return std::nullopt;
    // Kept between paints and grown as needed: each step is a new size.
    if (sampledFrame_.width() < pixels.width() || sampledFrame_.height() < pixels.height())
        sampledFrame_ = QImage(pixels.size().expandedTo(sampledFrame_.size()), QImage::Format_RGB32);
    QImage frame(sampledFrame_.bits(), pixels.width(), pixels.height(), sampledFrame_.bytesPerLine(),
                 QImage::Format_RGB32);
    const std::int64_t turns = geometry().pictureTurns(effectiveTurns());
    paintInBands(frame, 4, [&](QPainter& band, int top, int bottom) {
        band.fillRect(QRect(0, 0, pixels.width(), bottom - top), Qt::black);
        band.setTransform(toDevice * QTransform::fromTranslate(-pixels.left(), -pixels.top() - top));
        drawPicture(band, picture, screen, contentRect_, turns, false);
    });
    return std::pair{pixels.topLeft(), frame};
}

void DeviceScreenView::paintTapMarks(QPainter& painter) {
    for (const auto& mark : tapMarks_) {
        const double opacity = 1 - mark->fade;
        painter.setOpacity(opacity);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, mark->alpha));
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.3), 1));
        painter.drawEllipse(mark->at, mark->radius, mark->radius);
    }
}

// ---- Folding

FoldedDevice::Screen DeviceScreenView::foldScreen() const {
    FoldedDevice::Screen screen;
    screen.rect = pictureRect_;
    screen.radius = screenRadius_;
    screen.corners = roundedCorners_;
    screen.pictureTurns = geometry().pictureTurns(effectiveTurns());
    screen.source = contentRect_;
    return screen;
}

DeviceFrameOverlay& DeviceScreenView::panelOverlay(std::size_t index) {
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
    if (frame.foldsInHalf && pose_->hingeAngle && *pose_->hingeAngle > 2 && *pose_->hingeAngle < 178)
        return FoldedDevice::Look::open(*pose_->hingeAngle, frame.turns % 2 == 0);
    if (pose_->standBy && !frame.foldsInHalf) return FoldedDevice::Look::tent();
    return std::nullopt;
}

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
        s = std::min(inset.height() / vb.height(), inset.width() / vb.width());
    } else {
        s = *zoomScale_ * double(model->secondScreen->ppi) / 25.4 / pointScale_.value_or(3);
    }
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
                const bool shown = overlay.shown() && *overlay.shown() == plan->request;
                const auto prepared = overlay.preparedRequest();
                if (!shown && !(prepared && *prepared == plan->request)) overlay.prepare(plan->request, {});
            }
        } else if (regions.size() > 2) {
            panel.screen = i == 0 ? regions[0].unionWith(regions[1]) : regions[2];
        }
        panel.bleed = 1 / scale;
        panel.screenRadius = frame.screenClipRadius() * s;
        panel.screenCorners = frame.clippedScreenCorners();
    }
    return art;
}

void DeviceScreenView::followHinge(double angle) {
    const double now = hostMediaTime();
    const bool shown = window()->windowHandle() && isVisible();
    if (hingeCourse_ && shown && !motionReduced()) {
        HingeCourse& course = *hingeCourse_;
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
    if (shake_) shake_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("shake"));
    animation->setDuration(350);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    const double steps[] = {0, -1, 0.85, -0.6, 0.35, -0.15, 0};
    for (int i = 0; i < 7; ++i) animation->setKeyValueAt(i / 6.0, steps[i] * amplitude);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shakeOffset_ = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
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
    return isVisible() && shown && shown->isExposed();
}

Size DeviceScreenView::drawnBodySize() const {
    const ScreenGeometry geometry = this->geometry();
    const auto turns = effectiveTurns();
    DeviceFrameResolution::BodyInputs inputs;
    inputs.screenRect = screenRect_;
    inputs.showsFrameArt = wantsFrame() && framed_;
    if (inputs.showsFrameArt) inputs.frame = frames_.deviceFrame();
    inputs.viewSize = Size{double(width()), double(height())};
    inputs.fitting = !zoomScale_;
    inputs.watchZoomLimit = geometry.watchZoomLimit();
    inputs.screenPointSize = geometry.screenPointSize(turns);
    return DeviceFrameResolution::drawnBodySize(inputs);
}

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
            hingeCourse_->advance(hostMediaTime());
            angle = hingeCourse_->spring.angle;
        }
        const auto now = stage->stage(angle);
        ScreenTurn::Start::Stage ends;
        ends.body = Size{now.bounds.width() * now.scale, now.bounds.height() * now.scale};
        if (next && now.scale > 0 && ends.body.width > 0) {
            const auto after = next->layout.stage(angle);
            if (after.bounds.width() * after.scale > 0) {
                const bool quarter = TurnMotion::step(*layoutTurns_, to, turnsClockwise_) % 2 != 0;
                ends.endScale = (quarter ? after.bounds.height() : after.bounds.width()) * after.scale / ends.body.width;
            }
        }
        start.stage = ends;
    }
    start.reducesMotion = motionReduced();
    turn_->start(start);
}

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
    zoomMotion_ = start;
    connect(animation, &QVariantAnimation::valueChanged, this, [this, start](const QVariant& value) {
        const double t = value.toDouble();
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

// ---- Ordered input

OrderedDeviceInput& DeviceScreenView::orderedInput() {
    if (orderedInput_) return *orderedInput_;
    std::weak_ptr<DeviceSession> weakSession = session_;
    auto engine = session_->engine;
    auto typeText = [engine](const std::string& text, std::function<void(std::exception_ptr)> done) {
        // Typing waits on the device: it runs on a thread of its own and
        // ends on the main thread.
        DispatchQueue::global().async([engine, text, done = std::move(done)] {
            std::exception_ptr error;
            try {
                auto* composed = dynamic_cast<ComposedTextTyping*>(engine.get());
                if (composed && composed->takesComposedText())
                    composed->typeComposedText(text);
                else
                    engine->type(text);
            } catch (...) {
                error = std::current_exception();
            }
            MainQueue::post([done, error] { done(error); });
        });
    };
    auto failed = [weakSession](std::exception_ptr error) {
        auto session = weakSession.lock();
        if (!session) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            Log::error("[" + session->device().get().logTag() + "] typing composed text failed: " + e.what());
            session->showActionWarning("Couldn't type the text", e);
        } catch (...) {
        }
    };
    QPointer<DeviceScreenView> view(this);
    auto after = [view](double seconds, std::function<void()> work) {
        QTimer::singleShot(std::chrono::milliseconds(std::llround(seconds * 1000)), Qt::PreciseTimer,
                           view ? static_cast<QObject*>(view.data()) : QCoreApplication::instance(),
                           std::move(work));
    };
    orderedInput_ = std::make_shared<OrderedDeviceInput>(typeText, failed, monotonicSeconds, after);
    orderedInput_->willType = [view] {
        if (!view) return;
        for (const auto& up : view->keyboard_.liftModifiers()) view->session_->engine->key(up);
    };
    orderedInput_->didType = [view] {
        if (!view) return;
        for (const auto& down : view->keyboard_.restoreModifiers()) view->session_->engine->key(down);
    };
    // The bubble shows what is still to be typed.
    orderedInput_->onChange = [view] {
        if (view && view->inputMethod_) view->inputMethod_->refreshBubble();
    };
    return *orderedInput_;
}

void DeviceScreenView::submit(std::function<void()> action) {
    if (!orderedInput_) {
        action();
        return;
    }
    orderedInput_->submit(std::move(action));
}

// ---- Pointer

std::optional<Point> DeviceScreenView::flatPoint(QPointF at) const {
    const Point point{at.x(), at.y()};
    return folded_->isActive() ? folded_->flatPoint(point) : std::optional<Point>(point);
}

std::optional<NormalizedPoint> DeviceScreenView::normalizedPoint(QPointF at, bool clamped) const {
    // On the folded drawing the point seen is found on the flat device; a
    // drag that leaves the halves goes on where the pointer is.
    auto point = flatPoint(at);
    if (!point) {
        if (!clamped) return std::nullopt;
        point = Point{at.x(), at.y()};
    }
    return ScreenGeometry::screenPoint(*point, screenRect_, geometry().pictureTurns(effectiveTurns()), clamped);
}

std::optional<NormalizedPoint> DeviceScreenView::edgePoint(QPointF at) const {
    const auto point = flatPoint(at);
    if (!point) return std::nullopt;
    return ScreenGeometry::edgePoint(*point, screenRect_, geometry().pictureTurns(effectiveTurns()));
}

MirrorScrollView* DeviceScreenView::scrollView() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<MirrorScrollView*>(up)) return scroll;
    return nullptr;
}

void DeviceScreenView::setTile(DeviceScreenTile* tile, QObject* lifetime) {
    tile_ = tile;
    tileObject_ = lifetime;
}

bool DeviceScreenView::canPan() const {
    if (tile()) return true;
    auto* scroll = scrollView();
    if (!scroll) return false;
    const QSize visible = scroll->viewport()->size();
    return width() > visible.width() + 0.5 || height() > visible.height() + 0.5;
}

void DeviceScreenView::beginPan(QMouseEvent* event) {
    if (auto* tile = this->tile()) {
        // On a canvas the tile moves; the canvas shows its own cursor.
        touchStartedInside_ = false;
        movingTile_ = true;
        tile->beginMove(*event);
        return;
    }
    auto* scroll = scrollView();
    if (!scroll) return;
    touchStartedInside_ = false;
    panAnchor_ = PanAnchor{event->globalPosition().toPoint(),
                           QPoint(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value())};
    setCursor(Qt::ClosedHandCursor);
}

void DeviceScreenView::submitTouch(TouchPhase phase, NormalizedPoint at, double time) {
    auto engine = session_->engine;
    if (!engine) return;
    submit([engine, phase, at, time] { engine->touch(phase, at, time); });
}

void DeviceScreenView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (auto* tile = this->tile()) tile->select();
    // A click goes after the text composed so far.
    inputMethod_->finishComposition();
    // The screen is on its way elsewhere: no press lands while it turns.
    if (isTurning()) {
        touchStartedInside_ = false;
        return;
    }
    if (event->button() == Qt::RightButton) {
        longPress(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Ctrl stands for Command: a Ctrl-press moves the mirror when it can.
    if (canPan() && event->modifiers().testFlag(Qt::ControlModifier)) {
        beginPan(event);
        return;
    }
    // A drawn hardware button takes the press before the screen.
    if (const auto at = flatPoint(event->position()); at && overlay_->pressAt(*at)) {
        touchStartedInside_ = false;
        return;
    }
    auto point = normalizedPoint(event->position(), false);
    if (!point) point = edgePoint(event->position());
    if (!point) {
        touchStartedInside_ = false;
        if (canPan()) beginPan(event);
        return;
    }
    touchStartedInside_ = true;
    submitTouch(TouchPhase::began, *point, double(event->timestamp()) / 1000);
    showTapMark(event->position(), false);
}

void DeviceScreenView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = flatPoint(event->position());
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        if (event->buttons() == Qt::NoButton) overlay_->hoverAt(at);
        return;
    }
    if (overlay_->isPressing()) {
        overlay_->dragPressTo(at);
        return;
    }
    if (movingTile_) {
        if (auto* tile = this->tile()) tile->continueMove(*event);
        return;
    }
    if (panAnchor_) {
        if (auto* scroll = scrollView()) {
            const QPoint moved = event->globalPosition().toPoint() - panAnchor_->mouse;
            scroll->horizontalScrollBar()->setValue(panAnchor_->origin.x() - moved.x());
            scroll->verticalScrollBar()->setValue(panAnchor_->origin.y() - moved.y());
        }
        return;
    }
    if (!touchStartedInside_) return;
    // Beyond the screen the touch goes on, pinned to the nearest edge.
    const auto point = normalizedPoint(event->position(), true);
    if (!point) return;
    submitTouch(TouchPhase::moved, *point, double(event->timestamp()) / 1000);
    showTapMark(event->position(), true);
}

void DeviceScreenView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (overlay_->isPressing()) {
        overlay_->releasePress();
        return;
    }
    if (movingTile_) {
        movingTile_ = false;
        if (auto* tile = this->tile()) tile->finishMove();
        return;
    }
    if (panAnchor_) {
        panAnchor_.reset();
        setCursor(Qt::ArrowCursor);
        return;
    }
    if (!touchStartedInside_) return;
    const auto point = normalizedPoint(event->position(), true);
    if (!point) return;
    touchStartedInside_ = false;
    submitTouch(TouchPhase::ended, *point, double(event->timestamp()) / 1000);
}

void DeviceScreenView::contextMenuEvent(QContextMenuEvent* event) {
    auto* tile = this->tile();
    if (!tile) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // On the screen a right click is the device's long press; around it,
    // the tile's menu.
    if (!isTurning() && !normalizedPoint(QPointF(event->pos()), false)) tile->showMenu(event->globalPos());
    event->accept();
}

void DeviceScreenView::leaveEvent(QEvent* event) {
    overlay_->hoverAt(std::nullopt);
    QWidget::leaveEvent(event);
}

void DeviceScreenView::wheelEvent(QWheelEvent* event) {
    if (!scrollInput_->wheelEvent(event)) QWidget::wheelEvent(event);
}

void DeviceScreenView::longPress(QMouseEvent* event) {
    const auto point = normalizedPoint(event->position(), false);
    if (!point) return;
    showTapMark(event->position(), false);
    std::weak_ptr<DeviceSession> weak = session_;
    const NormalizedPoint at = *point;
    submit([weak, at] {
        auto session = weak.lock();
        if (!session) return;
        session->clearActionWarning();
        session->perform("long press", std::nullopt, session->engine,
                         [at](DeviceEngine& engine) { engine.longPress(at, 0.8); });
    });
}

void DeviceScreenView::showTapMark(QPointF at, bool small) {
    auto mark = std::make_shared<TapMark>(TapMark{at, small ? 7.0 : 15.0, small ? 0.25 : 0.4});
    tapMarks_.push_back(mark);
    auto* fade = new QVariantAnimation(this);
    fade->setObjectName(QStringLiteral("fade"));
    fade->setDuration(small ? 250 : 500);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Each step of the fade repaints the mark alone (with its edge), not the
    // whole picture, unless the drawing moves meanwhile.
    const auto repaintMark = [this, mark] {
        if (shakeOffset_ != 0 || zoomMotion_ || isTurning()) {
            update();
            return;
        }
        const double reach = mark->radius + 2;
        update(QRectF(mark->at.x() - reach, mark->at.y() - reach, 2 * reach, 2 * reach).toAlignedRect());
    };
    connect(fade, &QVariantAnimation::valueChanged, this, [mark, repaintMark](const QVariant& value) {
        mark->fade = value.toDouble();
        repaintMark();
    });
    connect(fade, &QVariantAnimation::finished, this, [this, mark, repaintMark] {
        std::erase(tapMarks_, mark);
        repaintMark();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    repaintMark();
}

// ---- Keyboard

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
    if (event->type() == QEvent::NativeGesture &&
        scrollInput_->nativeGestureEvent(static_cast<QNativeGestureEvent*>(event)))
        return true;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys without Ctrl belong to the device; Ctrl shortcuts stay with
        // the app's menus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->modifiers().testFlag(Qt::ControlModifier) && key->key() != Qt::Key_Control) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab reach the device instead of moving the focus;
        // with Ctrl they leave the mirror for the next or previous control.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (key->modifiers().testFlag(Qt::ControlModifier)) {
                const bool back = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
                focusNextPrevChild(!back);
            } else {
                keyPressEvent(key);
            }
            return true;
        }
    }
    return QWidget::event(event);
}

void DeviceScreenView::sendKey(const KeyInput& input) {
    auto engine = session_->engine;
    if (!engine) return;
    submit([engine, input] { engine->key(input); });
}

void DeviceScreenView::keyPressEvent(QKeyEvent* event) {
    const auto code = macKeyCode(*event);
    DeviceKeyboard::Flags flags = flagsOf(event->modifiers());
    if (code && DeviceKeyboard::modifierOf(*code)) {
        if (event->isAutoRepeat()) return;
        switch (*DeviceKeyboard::modifierOf(*code)) {
            case DeviceKeyboard::Modifier::shift: flags.shift = true; break;
            case DeviceKeyboard::Modifier::control: flags.control = true; break;
            case DeviceKeyboard::Modifier::option: flags.option = true; break;
        }
        if (const auto input = keyboard_.modifierChanged(*code, true, flags)) sendKey(*input);
        return;
    }
    if (!code && !flags.command && typesAsText(*event)) {
        // A character no key of the device makes (the desktop's layout has
        // it, a US keyboard doesn't) is typed as text, in its turn.
        inputMethod_->finishComposition();
        orderedInput().type(event->text().toStdString());
        return;
    }
    if (!code || flags.command) {
        // Command shortcuts and keys the device can't take go on to the app.
        event->ignore();
        return;
    }
    // Backspace takes back text composed but not sent yet, and the device
    // never hears of it; any other key goes after the composed text.
    if (event->key() == Qt::Key_Backspace && inputMethod_->deleteBackward()) {
        swallowedKeys_.insert(*code);
        return;
    }
    inputMethod_->finishComposition();
    if (const auto input = keyboard_.keyDown(*code, event->text().toStdString(), flags)) sendKey(*input);
}

void DeviceScreenView::inputMethodEvent(QInputMethodEvent* event) {
    inputMethod_->inputMethodEvent(event);
}

QVariant DeviceScreenView::inputMethodQuery(Qt::InputMethodQuery query) const {
    return inputMethod_->inputMethodQuery(query);
}

void DeviceScreenView::copy() {
    clipboard_->copy();
}

void DeviceScreenView::paste() {
    clipboard_->paste();
}

void DeviceScreenView::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const auto code = macKeyCode(*event);
    if (!code) {
        event->ignore();
        return;
    }
    // The device never had the press of a key that only edited unsent text.
    if (swallowedKeys_.erase(*code)) return;
    DeviceKeyboard::Flags flags = flagsOf(event->modifiers());
    if (const auto modifier = DeviceKeyboard::modifierOf(*code)) {
        switch (*modifier) {
            case DeviceKeyboard::Modifier::shift: flags.shift = false; break;
            case DeviceKeyboard::Modifier::control: flags.control = false; break;
            case DeviceKeyboard::Modifier::option: flags.option = false; break;
        }
        if (const auto input = keyboard_.modifierChanged(*code, false, flags)) sendKey(*input);
        return;
    }
    if (const auto input = keyboard_.keyUp(*code, event->text().toStdString(), flags))
        sendKey(*input);
    else
        event->ignore();
}

void DeviceScreenView::releaseAllKeys() {
    for (const auto& up : keyboard_.releaseAll()) sendKey(up);
}

void DeviceScreenView::releaseDeviceModifiers() {
    auto engine = session_->engine;
    auto* releasing = dynamic_cast<ModifierReleasing*>(engine.get());
    if (!releasing || keyboard_.holdsModifier()) return;
    submit([engine, releasing] { releasing->releaseModifiers(); });
}

void DeviceScreenView::focusInEvent(QFocusEvent* event) {
    releaseDeviceModifiers();
    QWidget::focusInEvent(event);
}

void DeviceScreenView::focusOutEvent(QFocusEvent* event) {
    releaseAllKeys();
    QWidget::focusOutEvent(event);
}

}  // namespace tolvane
