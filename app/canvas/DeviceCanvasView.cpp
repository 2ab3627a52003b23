#include "canvas/DeviceCanvasView.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "canvas/CanvasDotsView.h"
#include "canvas/CanvasTileView.h"
#include "mirror/DeviceScreenView.h"
#include "platform/DesktopMotion.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// Edges rounded to the nearest whole point, so tiles side by side on the
// canvas stay side by side on screen.
QRect wholeRect(const Rect& r) {
    const int left = int(std::lround(r.minX()));
    const int top = int(std::lround(r.minY()));
    return QRect(left, top, int(std::lround(r.maxX())) - left, int(std::lround(r.maxY())) - top);
}

constexpr int saveDelayMs = 1000;

}  // namespace

DeviceCanvasView::DeviceCanvasView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceCanvas> canvas,
                                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      canvas_(canvas ? std::move(canvas) : model->canvas().get()),
      dots_(new CanvasDotsView(this)),
      saveTimer_(new QTimer(this)) {
    shownZoom_ = canvas_->zoom();
    shownOffset_ = canvas_->offset();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    dots_->lower();
    setAccessibleName(tr("Canvas", "Accessibility label: the canvas of several devices"));
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(saveDelayMs);
    connect(saveTimer_, &QTimer::timeout, this, [this] { canvas_->save(); });
    installViewChange();

    watch_.on(canvas_->itemsObservable().changed, [this] { scheduleSync(); });
    watch_.on(model->sessionsChanged, [this] { scheduleSync(); });
    watch_.on(model->detachedChanged, [this] { scheduleSync(); });
    watch_.on(model->selectedUDID().changed(), [this] { scheduleSync(); });
    watch_.on(model->showDeviceFrame().changed(), [this] { scheduleSync(); });
    watch_.on(model->registry()->allDevicesChanged(), [this] { scheduleSync(); });
    syncTiles();
}

DeviceCanvasView::~DeviceCanvasView() {
    stopAnimation();
    // A view that goes with changes not yet written writes them now.
    if (saveTimer_->isActive()) canvas_->save();
}

void DeviceCanvasView::installViewChange() {
    QPointer<DeviceCanvasView> view(this);
    canvas_->onViewChange = [view](bool animated) {
        if (view) view->viewChanged(animated);
    };
}

void DeviceCanvasView::setControlInsets(const CanvasViewGeometry::Insets& insets) {
    if (insets == controlInsets_) return;
    controlInsets_ = insets;
    layoutCanvas();
}

CanvasTileView* DeviceCanvasView::tile(const std::string& udid) const {
    const auto found = tiles_.find(udid);
    return found == tiles_.end() ? nullptr : found->second;
}

bool DeviceCanvasView::savePending() const { return saveTimer_->isActive(); }

void DeviceCanvasView::scheduleSync() {
    if (syncAsked_) return;
    syncAsked_ = true;
    QPointer<DeviceCanvasView> view(this);
    QTimer::singleShot(0, this, [view] {
        if (!view) return;
        view->syncAsked_ = false;
        view->syncTiles();
    });
}

void DeviceCanvasView::syncTiles() {
    auto model = model_.lock();
    if (!model) return;
    const auto& items = canvas_->items().get();
    std::set<std::string> present;
    for (const auto& item : items) {
        present.insert(item.udid);
        CanvasTileView* tileView = tile(item.udid);
        if (!tileView) {
            tileView = new CanvasTileView(item.udid, this);
            tileView->show();
            tiles_[item.udid] = tileView;
        }
        std::shared_ptr<DeviceSession> session;
        if (!model->detachedUDIDs.count(item.udid)) {
            const auto found = model->sessions().find(item.udid);
            if (found != model->sessions().end()) session = found->second;
        }
        const auto device = model->registry()->device(item.udid);
        const bool selected = model->selectedUDID().get() == item.udid;
        tileView->configure(session, device, item.name, model->showDeviceFrame().get(), selected, model);
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        delete it->second;
        shownFrames_.erase(it->first);
        live_.erase(it->first);
        it = tiles_.erase(it);
    }
    updateZOrder();
    applyFrames();
    focusSelectedScreen();
}

void DeviceCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCanvas();
}

void DeviceCanvasView::layoutCanvas() {
    dots_->setGeometry(rect());
    const Rect viewport = CanvasViewGeometry::viewport({double(width()), double(height())}, {}, controlInsets_);
    const bool unchanged = viewport == canvas_->viewport();
    canvas_->setViewport(viewport);
    if (CanvasViewGeometry::isUsableViewport(viewport)) {
        const Rect visible = canvas_->viewportInCanvas();
        const auto& items = canvas_->items().get();
        const bool anyShown =
            std::any_of(items.begin(), items.end(), [&](const CanvasItem& item) { return item.frame().intersects(visible); });
        if (!laidOut_ && !anyShown)
            canvas_->fit(false, true);
        else if (canvas_->followsWindow() && (!unchanged || !laidOut_))
            canvas_->fit(false, false);
        laidOut_ = true;
    }
    applyFrames();
}

Rect DeviceCanvasView::animatedFrame(const std::string& udid, const Rect& to) const {
    const auto from = animation_->fromFrames.find(udid);
    if (from == animation_->fromFrames.end()) return to;
    return CanvasViewGeometry::between(from->second, to, animation_->t);
}

void DeviceCanvasView::applyFrames() {
    for (const auto& item : canvas_->items().get()) {
        CanvasTileView* tileView = tile(item.udid);
        if (!tileView) continue;
        const auto liveItem = live_.find(item.udid);
        const CanvasItem& shown = liveItem != live_.end() ? liveItem->second : item;
        Rect frame = shown.frame();
        if (liveItem == live_.end() && animation_) frame = animatedFrame(item.udid, frame);
        shownFrames_[item.udid] = frame;
        const QRect rect = wholeRect(CanvasViewGeometry::tileRect(frame, shownZoom_, shownOffset_));
        if (rect != tileView->geometry()) tileView->setGeometry(rect);
        if (auto* screen = tileView->screen()) {
            const double zoom = shown.scale * shownZoom_;
            if (!screen->zoomScale() || *screen->zoomScale() != zoom) screen->setZoomScale(zoom);
        }
    }
    dots_->update(shownZoom_, shownOffset_);
}

bool DeviceCanvasView::motionReduced() const {
    if (reducesMotion) return *reducesMotion;
    return DesktopMotion::reducesMotion();
}

void DeviceCanvasView::viewChanged(bool animated) {
    if (animated && isVisible() && !motionReduced()) {
        // A change during an animation starts again from what is on screen.
        animation_ = ViewAnimation{shownZoom_, shownOffset_, shownFrames_, 0};
        if (ticker_) ticker_->stop();
        if (!ticker_) {
            auto* ticker = new QVariantAnimation(this);
            ticker->setObjectName(QStringLiteral("view"));
            ticker->setStartValue(0.0);
            ticker->setEndValue(1.0);
            ticker->setDuration(int(CanvasViewGeometry::animationDuration * 1000));
            connect(ticker, &QVariantAnimation::valueChanged, this, [this] { step(); });
            connect(ticker, &QVariantAnimation::finished, this, [this] { step(); });
            ticker_ = ticker;
        }
        ticker_->start();
        scheduleSave();
        return;
    }
    stopAnimation();
    shownZoom_ = canvas_->zoom();
    shownOffset_ = canvas_->offset();
    applyFrames();
    scheduleSave();
}

void DeviceCanvasView::step() {
    if (!animation_ || !ticker_) {
        stopAnimation();
        return;
    }
    const double elapsed = ticker_->currentTime() / 1000.0;
    const double p = std::min(1.0, elapsed / CanvasViewGeometry::animationDuration);
    const double eased = CanvasViewGeometry::easedProgress(elapsed);
    shownZoom_ = CanvasViewGeometry::zoomBetween(animation_->fromZoom, canvas_->zoom(), eased);
    shownOffset_ = CanvasViewGeometry::offsetBetween(animation_->fromOffset, canvas_->offset(), eased);
    if (p >= 1) {
        stopAnimation();
        shownZoom_ = canvas_->zoom();
        shownOffset_ = canvas_->offset();
    } else {
        animation_->t = eased;
    }
    applyFrames();
}

void DeviceCanvasView::stopAnimation() {
    if (ticker_) {
        ticker_->disconnect(this);
        ticker_->stop();
        ticker_->deleteLater();
        ticker_ = nullptr;
    }
    animation_.reset();
}

void DeviceCanvasView::scheduleSave() { saveTimer_->start(); }

void DeviceCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) installViewChange();
}

void DeviceCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    stopAnimation();
    saveTimer_->stop();
    canvas_->save();
}

void DeviceCanvasView::focusSelectedScreen() {
    // The window's own keyboard focus; focus elsewhere in it is never taken.
    QWidget* focus = window()->focusWidget();
    if (!focus || (focus != this && !isAncestorOf(focus))) return;
    QWidget* target = this;
    if (auto model = model_.lock(); model && model->selectedUDID().get()) {
        if (auto* selected = tile(*model->selectedUDID().get()); selected && selected->screen())
            target = selected->screen();
    }
    if (focus != target) target->setFocus(Qt::OtherFocusReason);
}

void DeviceCanvasView::updateZOrder() {
    for (const auto& item : canvas_->items().get())
        if (auto* tileView = tile(item.udid)) tileView->raise();
}

QWidget* DeviceCanvasView::hitTest(QPoint at) const {
    if (isHidden() || !rect().contains(at)) return nullptr;
    const auto& items = canvas_->items().get();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        CanvasTileView* tileView = tile(it->udid);
        if (!tileView || tileView->isHidden()) continue;
        const QPoint local = tileView->mapFromParent(at);
        if (!tileView->answers(local)) continue;
        QWidget* deepest = tileView->childAt(local);
        return deepest ? deepest : tileView;
    }
    return const_cast<DeviceCanvasView*>(this);
}

void DeviceCanvasView::setLive(const std::string& udid, std::optional<CanvasItem> item) {
    if (item)
        live_[udid] = *item;
    else
        live_.erase(udid);
    applyFrames();
}

void DeviceCanvasView::select(const std::string& udid) {
    if (auto model = model_.lock()) model->select(udid);
}

void DeviceCanvasView::moveTile(const std::string& udid, Point center) {
    live_.erase(udid);
    canvas_->move(udid, center);
    applyFrames();
}

void DeviceCanvasView::resizeTile(const std::string& udid, double scale) {
    live_.erase(udid);
    canvas_->resize(udid, scale);
    applyFrames();
}

void DeviceCanvasView::bringToFront(const std::string& udid) {
    canvas_->bringToFront(udid);
    updateZOrder();
}

bool DeviceCanvasView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF at = gesture->position();
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            canvas_->zoom(1 + gesture->value(), {at.x(), at.y()});
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            if (const auto factor = CanvasViewGeometry::smartMagnifyFactor(canvas_->zoom()))
                canvas_->zoom(*factor, {at.x(), at.y()});
            else
                canvas_->fit(true, false);
            return true;
        }
    }
    return QWidget::event(event);
}

void DeviceCanvasView::wheelEvent(QWheelEvent* event) {
    // A touchpad gives points; a notched wheel gives 120 eighths of a
    // degree a notch, one line of scrolling.
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    const bool zooms = event->modifiers() & Qt::ControlModifier;
    const bool momentum = event->phase() == Qt::ScrollMomentum;
    const auto action = CanvasViewGeometry::scrollAction({delta.x(), delta.y()}, precise, zooms, momentum);
    const QPointF at = event->position();
    if (const auto* zoom = std::get_if<CanvasViewGeometry::ZoomBy>(&action))
        canvas_->zoom(zoom->factor, {at.x(), at.y()});
    else if (const auto* pan = std::get_if<CanvasViewGeometry::PanBy>(&action))
        canvas_->pan(pan->by);
    event->accept();
}

void DeviceCanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    panStart_ = PanStart{event->position(), canvas_->offset()};
}

void DeviceCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    panStart_.reset();
    canvas_->fit(true, false);
}

void DeviceCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!panStart_) return;
    setCursor(Qt::ClosedHandCursor);
    const QPointF moved = event->position() - panStart_->mouse;
    canvas_->set(canvas_->zoom(), {panStart_->offset.x + moved.x(), panStart_->offset.y + moved.y()}, false, true);
}

void DeviceCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (!panStart_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    panStart_.reset();
    setCursor(Qt::ArrowCursor);
}

}  // namespace tolvane
