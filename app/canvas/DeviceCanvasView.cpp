/*
 * Draws a canvas's items as tile widgets and turns mouse, wheel and gesture input into changes of
 * that canvas. Model signals lead through scheduleSync to syncTiles, which matches tiles to items;
 * changes of zoom or offset come back from the canvas through onViewChange to viewChanged, which
 * jumps or animates. Both paths end in applyFrames, where tiles get their geometry. The zoom and
 * offset shown are kept apart from the canvas's own, which already hold the target during an
 * animation. A dragged or resized item lives in live_ until the gesture ends and commitLive writes
 * it to the canvas.
 */
#include "canvas/DeviceCanvasView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <cmath>
#include <set>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "canvas/CanvasDotsView.h"
#include "canvas/CanvasLayout.h"
#include "canvas/CanvasTileView.h"
#include "canvas/ClosureMenuItem.h"
#include "common/AccessibleRole.h"
#include "common/OutsideText.h"
#include "foundation/Text.h"
#include "mirror/DeviceScreenView.h"
#include "platform/DesktopMotion.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// The corner and the size each rounded to whole points: a pan by part of a
// point moves a tile without resizing it, which would lay its mirror out
// and render its frame art anew. (Tiles side by side may then stand a point
// apart or overlap by one, inside their clear margins.)
QRect wholeRect(const Rect& r) {
    // A frame at 10.4 with width 100.3 becomes 10 and 100, and after a pan to 10.6 it becomes 11
    // and still 100. Rounding both edges instead would change the width from 101 to 100.
    return QRect(int(std::lround(r.minX())), int(std::lround(r.minY())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

constexpr int saveDelayMs = 1000;

}  // namespace

// The model is kept weakly and the canvas strongly, so the view can still save its canvas after
// the model is gone. Without a canvas of its own the view takes the model's current one, which
// must then exist.
DeviceCanvasView::DeviceCanvasView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceCanvas> canvas,
                                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      canvas_(canvas ? std::move(canvas) : model->canvas().get()),
      dots_(new CanvasDotsView(this)),
      saveTimer_(new QTimer(this)) {
    // Starting from the canvas's own zoom and offset makes the first drawing stand where the
    // canvas was left, with no animation towards it.
    shownZoom_ = canvas_->zoom();
    shownOffset_ = canvas_->offset();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    dots_->lower();
    // A board the user moves about on, heard as one, not as a filler.
    AccessibleRole::set(this, QAccessible::Canvas);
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
    // Makes the tiles at once. Fitting the canvas waits for layoutCanvas, when the view has a
    // size.
    syncTiles();
}

DeviceCanvasView::~DeviceCanvasView() {
    stopAnimation();
    // A view that goes with changes not yet written writes them now.
    if (saveTimer_->isActive()) canvas_->save();
}

// The canvas has one slot for this function, so the view that installed it last is the one that
// hears of changes. The canvas may outlive the view, hence the guarded pointer.
void DeviceCanvasView::installViewChange() {
    QPointer<DeviceCanvasView> view(this);
    canvas_->onViewChange = [view](bool animated) {
        if (view) view->viewChanged(animated);
    };
}

void DeviceCanvasView::setControlInsets(const CanvasViewGeometry::Insets& insets) {
    // Equal insets are ignored, since a layout may fit the canvas again and move what the user
    // sees.
    if (insets == controlInsets_) return;
    controlInsets_ = insets;
    layoutCanvas();
}

CanvasTileView* DeviceCanvasView::tile(const std::string& udid) const {
    const auto found = tiles_.find(udid);
    return found == tiles_.end() ? nullptr : found->second;
}

bool DeviceCanvasView::savePending() const { return saveTimer_->isActive(); }

// Waits for the event loop for two reasons: many signals in one turn give one sync, and syncTiles
// deletes tiles outright, which must not happen inside a handler of the tile that caused the
// change.
void DeviceCanvasView::scheduleSync() {
    if (syncAsked_) return;
    syncAsked_ = true;
    QPointer<DeviceCanvasView> view(this);
    QTimer::singleShot(0, this, [view] {
        if (!view) return;
        // Cleared first, so a change made while the tiles are synced posts a new pass.
        view->syncAsked_ = false;
        view->syncTiles();
    });
}

// Adds and configures a tile for each item, then drops tiles without an item. Stacking, geometry
// and focus come last, because they need the full set of tiles and the screens that configure may
// have made or removed.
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
        // Stays null for a device in a window of its own even if it has a session, so the tile is
        // configured as one without a mirror.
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
        // The frame and any live copy go with the tile. A drag still under way then does nothing
        // more: setLive finds the item neither in live_ nor on the canvas and returns.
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

// Hands the canvas the part of the view that the controls leave free, then decides whether the
// content has to be fitted into it. It runs for each resize and each change of the insets.
void DeviceCanvasView::layoutCanvas() {
    dots_->setGeometry(rect());
    const Rect viewport = CanvasViewGeometry::viewport({double(width()), double(height())}, {}, controlInsets_);
    // Compared before setViewport overwrites the old value.
    const bool unchanged = viewport == canvas_->viewport();
    canvas_->setViewport(viewport);
    if (CanvasViewGeometry::isUsableViewport(viewport)) {
        const Rect visible = canvas_->viewportInCanvas();
        const auto& items = canvas_->items().get();
        const bool anyShown =
            std::any_of(items.begin(), items.end(), [&](const CanvasItem& item) { return item.frame().intersects(visible); });
        // On the first usable layout a stored position is kept if at least one item shows in it;
        // otherwise the user would face an empty board, so the canvas is fitted. Later a canvas
        // that follows its window is fitted only when the viewport really changed.
        if (!laidOut_ && !anyShown)
            canvas_->fit(false, true);
        else if (canvas_->followsWindow() && (!unchanged || !laidOut_))
            canvas_->fit(false, false);
        // Set only for a usable viewport, so a first layout at a tiny size does not use up the
        // check for items out of view.
        laidOut_ = true;
    }
    applyFrames();
}

// Call only while animation_ is set. A tile added after the animation began has no starting frame
// and stands at its final place from the start.
Rect DeviceCanvasView::animatedFrame(const std::string& udid, const Rect& to) const {
    const auto from = animation_->fromFrames.find(udid);
    if (from == animation_->fromFrames.end()) return to;
    return CanvasViewGeometry::between(from->second, to, animation_->t);
}

// Decides where each tile is drawn. An item under a gesture uses its live copy, so it follows the
// pointer even during an animation; other items use the animated frame if there is one, else the
// canvas's own.
void DeviceCanvasView::applyFrames() {
    for (const auto& item : canvas_->items().get()) {
        CanvasTileView* tileView = tile(item.udid);
        if (!tileView) continue;
        const auto liveItem = live_.find(item.udid);
        const CanvasItem& shown = liveItem != live_.end() ? liveItem->second : item;
        Rect frame = shown.frame();
        if (liveItem == live_.end() && animation_) frame = animatedFrame(item.udid, frame);
        // Stored in canvas coordinates, before zoom and offset are applied, because viewChanged
        // copies these frames as the start of the next animation.
        shownFrames_[item.udid] = frame;
        const QRect rect = wholeRect(CanvasViewGeometry::tileRect(frame, shownZoom_, shownOffset_));
        const bool moved = rect != tileView->geometry();
        if (moved) tileView->setGeometry(rect);
        tileView->setBesideGap(CanvasLayout::gap.width * shownZoom_);
        if (auto* screen = tileView->screen()) {
            // A pan, a zoom or a tile's drag moves it a step at a time.
            if (moved) screen->frameOverlay().noteStep();
            // An item at scale 0.5 on a canvas zoomed to 1.2 is drawn at 0.6. The value is set
            // only when it differs, so a plain pan leaves it alone.
            const double zoom = shown.scale * shownZoom_;
            if (!screen->zoomScale() || *screen->zoomScale() != zoom) screen->setZoomScale(zoom);
        }
    }
    dots_->update(shownZoom_, shownOffset_);
}

bool DeviceCanvasView::motionReduced() const {
    // A value set on the view wins over the desktop's setting.
    if (reducesMotion) return *reducesMotion;
    return DesktopMotion::reducesMotion();
}

// When this runs the canvas already holds the new zoom and offset; only what is shown has to catch
// up. A hidden view or reduced motion takes the direct path.
void DeviceCanvasView::viewChanged(bool animated) {
    if (animated && isVisible() && !motionReduced()) {
        // A change during an animation starts again from what is on screen.
        animation_ = ViewAnimation{shownZoom_, shownOffset_, shownFrames_, 0};
        // Qt ignores start() on an animation that is already running, so it is stopped first and
        // begins again from time 0.
        if (ticker_) ticker_->stop();
        if (!ticker_) {
            auto* ticker = new QVariantAnimation(this);
            ticker->setObjectName(QStringLiteral("view"));
            ticker->setStartValue(0.0);
            ticker->setEndValue(1.0);
            ticker->setDuration(int(CanvasViewGeometry::animationDuration * 1000));
            // The ticker serves only as a clock: step reads its current time and does its own
            // easing, so the value sent along is not used.
            connect(ticker, &QVariantAnimation::valueChanged, this, [this] { step(); });
            connect(ticker, &QVariantAnimation::finished, this, [this] { step(); });
            ticker_ = ticker;
        }
        ticker_->start();
        scheduleSave();
        return;
    }
    // A running animation must end here, or its next tick would draw a state between the old and
    // new views again.
    stopAnimation();
    shownZoom_ = canvas_->zoom();
    shownOffset_ = canvas_->offset();
    applyFrames();
    scheduleSave();
}

// Works out the view for the time passed. The target is read from the canvas at each tick and not
// stored with the animation.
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
        // At the end the exact target replaces the interpolated values, so no rounding remains.
        // With animation_ cleared, applyFrames below takes the items' own frames.
        stopAnimation();
        shownZoom_ = canvas_->zoom();
        shownOffset_ = canvas_->offset();
    } else {
        // Has to be set before applyFrames, which reads it through animatedFrame to place the
        // tiles.
        animation_->t = eased;
    }
    applyFrames();
}

// May be called when nothing runs. It is also reached from step, inside a signal of the ticker
// itself, so the ticker is disconnected first and deleted later, not at once.
void DeviceCanvasView::stopAnimation() {
    if (ticker_) {
        ticker_->disconnect(this);
        ticker_->stop();
        ticker_->deleteLater();
        ticker_ = nullptr;
    }
    animation_.reset();
}

// Each call restarts the second of waiting: changes at 0, 600 and 1200 ms are written once, at
// 2200 ms.
void DeviceCanvasView::scheduleSave() { saveTimer_->start(); }

void DeviceCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Another view of the same canvas may have taken the slot while this one was hidden, so it is
    // claimed again. Restoring a minimised window is spontaneous and needs no new claim.
    if (!event->spontaneous()) installViewChange();
}

void DeviceCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    stopAnimation();
    // The save below covers whatever was waiting, so the timer would only write the same state
    // again.
    saveTimer_->stop();
    canvas_->save();
}

// Moves the keyboard to the selected device's mirror, or to the view itself when that tile has no
// screen, but only if the focus is already on the view or inside it.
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

// Raising tiles in item order leaves the last item on top. hitTest walks the items backwards to
// match, so the two must agree on this order.
void DeviceCanvasView::updateZOrder() {
    for (const auto& item : canvas_->items().get())
        if (auto* tileView = tile(item.udid)) tileView->raise();
}

// Expects a point in the view's coordinates. It gives the deepest widget of the topmost tile that
// answers there, the view itself over bare canvas, and null outside the view.
QWidget* DeviceCanvasView::hitTest(QPoint at) const {
    if (isHidden() || !rect().contains(at)) return nullptr;
    const auto& items = canvas_->items().get();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        CanvasTileView* tileView = tile(it->udid);
        if (!tileView || tileView->isHidden()) continue;
        const QPoint local = tileView->mapFromParent(at);
        // A tile can decline a point inside its rectangle; the search then goes on to the tiles
        // beneath it.
        if (!tileView->answers(local)) continue;
        QWidget* deepest = tileView->childAt(local);
        return deepest ? deepest : tileView;
    }
    return const_cast<DeviceCanvasView*>(this);
}

// ---- Tile gestures

QPointF DeviceCanvasView::canvasViewPoint(const QMouseEvent& event) const {
    // The events come from a tile that moves during the drag, so positions relative to the tile
    // would shift with it. Going through global coordinates gives a fixed reference.
    return mapFromGlobal(event.globalPosition());
}

void DeviceCanvasView::select(const std::string& udid) {
    if (auto model = model_.lock(); model && model->selectedUDID().get() != udid) model->select(udid);
    focusSelectedScreen();
}

// Remembers the pointer and the item's centre at the grab. Later moves are reckoned from these,
// not from the step before, so rounding errors do not add up.
void DeviceCanvasView::startMove(const std::string& udid, QPointF mouse, Point center) {
    select(udid);
    canvas_->bringToFront(udid);
    // The canvas's own change signal leads to a sync only in a later turn; raising the tile here
    // brings it forward at once.
    updateZOrder();
    moving_ = Moving{udid, mouse, center};
}

void DeviceCanvasView::beginMove(const std::string& udid, const QMouseEvent& event) {
    const auto item = canvas_->item(udid);
    if (!item) return;
    startMove(udid, canvasViewPoint(event), item->center);
    setCursor(Qt::ClosedHandCursor);
}

void DeviceCanvasView::continueMove(const std::string& udid, const QMouseEvent& event) {
    if (!isMoving(udid)) return;
    const QPointF moved = canvasViewPoint(event) - moving_->mouse;
    // Pointer distances are in view points and centres in canvas units: 50 points at zoom 0.5 move
    // the item by 100.
    setLive(udid,
            Point{moving_->center.x + moved.x() / shownZoom_, moving_->center.y + moved.y() / shownZoom_},
            std::nullopt);
}

// Writes the outcome of a gesture to the canvas. A press without any movement made no live copy,
// so nothing is written.
void DeviceCanvasView::commitLive(const std::string& udid) {
    const auto found = live_.find(udid);
    if (found == live_.end()) return;
    const CanvasItem item = found->second;
    // Erased before the canvas is changed, because applyFrames prefers a live copy and would go on
    // drawing it. The item was copied above for this reason.
    live_.erase(found);
    canvas_->resize(udid, item.scale);
    // The centre is set after the scale, so the place where the user let go is what stands.
    canvas_->move(udid, item.center);
    applyFrames();
}

void DeviceCanvasView::finishMove(const std::string& udid) {
    if (!isMoving(udid)) return;
    moving_.reset();
    commitLive(udid);
    setCursor(Qt::ArrowCursor);
}

// Takes the whole distance since the drag began, not a step. No value means the drag has ended,
// and then whichever tile is moving is committed, whatever udid says.
void DeviceCanvasView::dragFromPlaceholder(const std::string& udid, std::optional<QPointF> translation) {
    if (!translation) {
        if (!moving_) return;
        const std::string moved = moving_->udid;
        moving_.reset();
        commitLive(moved);
        return;
    }
    // A placeholder drag that starts while another tile moves takes the
    // move over for its own tile.
    if (!isMoving(udid)) {
        if (const auto item = canvas_->item(udid)) startMove(udid, QPointF(0, 0), item->center);
    }
    // Still not moving if the canvas has no such item, so there is no centre to start from.
    if (!isMoving(udid)) return;
    setLive(udid,
            Point{moving_->center.x + translation->x() / shownZoom_,
                  moving_->center.y + translation->y() / shownZoom_},
            std::nullopt);
}

void DeviceCanvasView::beginResize(const std::string& udid, const QMouseEvent& event) {
    const auto item = canvas_->item(udid);
    if (!item) return;
    select(udid);
    const Rect frame = item->frame();
    // The size is kept in view points at the current zoom, the unit of the pointer, so the two can
    // be compared directly in continueResize.
    resizing_ = Resizing{udid, canvasViewPoint(event), item->scale,
                         Size{frame.width() * shownZoom_, frame.height() * shownZoom_}};
}

void DeviceCanvasView::continueResize(const std::string& udid, const QMouseEvent& event) {
    // A size of zero would make the divisions below meaningless.
    if (!isResizing(udid) || resizing_->size.width <= 0 || resizing_->size.height <= 0) return;
    const QPointF mouse = canvasViewPoint(event);
    const double ratioX = (resizing_->size.width + mouse.x() - resizing_->mouse.x()) / resizing_->size.width;
    const double ratioY =
        (resizing_->size.height + mouse.y() - resizing_->mouse.y()) / resizing_->size.height;
    // The device keeps its proportions, following whichever way the
    // pointer went further.
    const double factor = std::max({ratioX, ratioY, 0.05});
    setLive(udid, std::nullopt, resizing_->scale * factor);
}

void DeviceCanvasView::finishResize(const std::string& udid) {
    if (!isResizing(udid)) return;
    resizing_.reset();
    commitLive(udid);
}

// Changes the live copy, making it from the canvas's item on first use. A value left out keeps
// what the copy has; the canvas itself stays untouched until commitLive.
void DeviceCanvasView::setLive(const std::string& udid, std::optional<Point> center,
                               std::optional<double> scale) {
    std::optional<CanvasItem> item;
    if (const auto found = live_.find(udid); found != live_.end())
        item = found->second;
    else
        item = canvas_->item(udid);
    if (!item) return;
    if (center) item->center = *center;
    // NaN is refused because clamp would let it through, and the frame would no longer be a number
    // either.
    if (scale && !std::isnan(*scale)) {
        const Rect before = item->frame();
        item->scale = std::clamp(*scale, DeviceCanvas::minItemScale, DeviceCanvas::maxItemScale);
        const Rect after = item->frame();
        // Keeps the top left corner still. The frame lies around its centre, so an item with left
        // edge 100 that grows from 200 to 300 wide has its centre moved from 200 to 250.
        item->center = {before.minX() + after.width() / 2, before.minY() + after.height() / 2};
    }
    live_[udid] = *item;
    applyFrames();
}

// ---- Menus

QMenu* DeviceCanvasView::tileMenu(const std::string& udid, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<DeviceCanvasView> view(this);
    auto model = model_.lock();
    if (!model) return menu;
    std::weak_ptr<AppModel> weakModel = model;
    menu->addAction(new ClosureMenuItem(tr("Remove from Canvas"), menu, [view, weakModel, udid] {
        if (!view) return;
        if (auto model = weakModel.lock()) model->removeFromCanvas(udid, true);
    }));
    if (const auto device = model->registry()->device(udid)) {
        if (!model->detachedUDIDs.count(udid))
            menu->addAction(new ClosureMenuItem(tr("Open in New Window"), menu, [view, weakModel, udid] {
                if (!view) return;
                auto model = weakModel.lock();
                if (!model) return;
                if (model->featureUsed)
                    model->featureUsed(std::string(rawValue(AnalyticsFeature::openInNewWindow)));
                if (view->openWindow) view->openWindow(deviceWindowScene, QString::fromStdString(udid));
            }));
        // Worked out while the device's record is at hand; the item then carries just the number
        // and needs no lookup when chosen.
        const double scale = DeviceCanvas::defaultScale(*device);
        menu->addAction(new ClosureMenuItem(tr("Reset Size"), menu, [view, udid, scale] {
            if (view) view->canvas_->resize(udid, scale);
        }));
    }
    menu->addSeparator();
    addArrangeItems(menu, false);
    return menu;
}

void DeviceCanvasView::addArrangeItems(QMenu* menu, bool actualSize) {
    QPointer<DeviceCanvasView> view(this);
    std::weak_ptr<AppModel> weakModel = model_;
    menu->addAction(new ClosureMenuItem(tr("Arrange"), menu, [view, weakModel] {
        if (!view) return;
        auto model = weakModel.lock();
        if (!model) return;
        if (model->featureUsed) model->featureUsed(std::string(rawValue(AnalyticsFeature::arrangeCanvas)));
        model->canvas().get()->arrange(true);
    }));
    menu->addAction(new ClosureMenuItem(tr("Zoom to Fit"), menu, [view] {
        if (view) view->canvas_->fit(true, false);
    }));
    if (actualSize)
        menu->addAction(new ClosureMenuItem(tr("Actual Size"), menu, [view] {
            if (view) view->canvas_->actualSize();
        }));
}

QMenu* DeviceCanvasView::canvasMenu(QPoint at, QWidget* parent) {
    auto* menu = new QMenu(parent);
    addArrangeItems(menu, true);
    auto model = model_.lock();
    if (!model) return menu;
    std::vector<DeviceRecord> candidates;
    // Only devices not yet on this canvas are offered. If none remain, the menu ends without a
    // separator or an empty submenu.
    for (const auto& device : model->registry()->devices())
        if (!canvas_->contains(device.udid.text())) candidates.push_back(device);
    const AddDeviceGroups groups = addDeviceGroups(candidates);
    if (groups.isEmpty()) return menu;
    menu->addSeparator();
    QPointer<DeviceCanvasView> view(this);
    std::weak_ptr<AppModel> weakModel = model;
    // Taken from the click when the menu is built, in canvas coordinates, so the device is added
    // near that spot even if the view has moved by the time one is chosen.
    const Point near = canvas_->canvasPoint({double(at.x()), double(at.y())});
    // QMenu::addMenu does not take ownership of a menu passed to it, so the submenu gets the outer
    // menu as its parent here and is deleted with it.
    QMenu* add = addDeviceMenu(
        groups,
        [view, weakModel, near](const DeviceRecord& device) {
            if (!view) return;
            if (auto model = weakModel.lock()) model->addToCanvas(device.udid.text(), near);
        },
        menu);
    add->setTitle(tr("Add Device"));
    menu->addMenu(add);
    return menu;
}

// Devices in use come first in one flat list: real ones, then simulators, then emulators, each in
// the order given. The idle ones are split into titled groups sorted by name. With a connected
// phone, a running simulator and two idle emulators, the first list has two entries and there is
// one group.
DeviceCanvasView::AddDeviceGroups DeviceCanvasView::addDeviceGroups(
    const std::vector<DeviceRecord>& devices) {
    // A virtual device counts as in use while it runs, a real one while it is connected.
    const auto inUse = [](const DeviceRecord& device) {
        return device.isVirtual() ? device.isRunning() : device.isConnected();
    };
    AddDeviceGroups result;
    std::vector<DeviceRecord> idleReal, idleSimulators, idleEmulators;
    for (const auto& device : devices)
        if (inUse(device) && !device.isVirtual()) result.active.push_back(device);
    for (const auto& device : devices)
        if (inUse(device) && device.isSimulator()) result.active.push_back(device);
    for (const auto& device : devices)
        if (inUse(device) && device.isEmulator()) result.active.push_back(device);
    for (const auto& device : devices) {
        if (inUse(device)) continue;
        if (device.isSimulator())
            idleSimulators.push_back(device);
        else if (device.isEmulator())
            idleEmulators.push_back(device);
        else
            idleReal.push_back(device);
    }
    const auto add = [&](const char* title, std::vector<DeviceRecord> group) {
        // A group without devices is left out, so the menu shows no empty submenu.
        if (group.empty()) return;
        std::stable_sort(group.begin(), group.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
            return text::localizedStandardCompare(a.name, b.name) < 0;
        });
        // The titles are only marked for translation where add is called and are looked up here;
        // both places must use the same context or the lookup finds nothing.
        result.groups.push_back({QCoreApplication::translate("Sidebar section", title), std::move(group)});
    };
    add(QT_TRANSLATE_NOOP("Sidebar section", "Devices"), std::move(idleReal));
    add(QT_TRANSLATE_NOOP("Sidebar section", "Simulators"), std::move(idleSimulators));
    add(QT_TRANSLATE_NOOP("Sidebar section", "Android Emulators"), std::move(idleEmulators));
    return result;
}

QMenu* DeviceCanvasView::addDeviceMenu(const AddDeviceGroups& groups,
                                       std::function<void(const DeviceRecord&)> choose, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu items share one copy of the function.
    auto shared = std::make_shared<std::function<void(const DeviceRecord&)>>(std::move(choose));
    const auto addItem = [shared](QMenu* to, const DeviceRecord& device) {
        // A device's name is its own: shown as text, "&" and all.
        QString title = OutsideText::quoted(device.name);
        // Qt takes a single "&" in a menu title as the mark of a shortcut letter. "R&D" becomes
        // "R&&D", which is shown as "R&D".
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The record is copied into the item, so it stays valid if the registry's list changes
        // while the menu is open.
        to->addAction(new ClosureMenuItem(title, to, [shared, device] {
            if (*shared) (*shared)(device);
        }));
    };
    if (!groups.active.empty()) {
        menu->addSection(tr("Active Devices"));
        for (const auto& device : groups.active) addItem(menu, device);
        if (!groups.groups.empty()) menu->addSeparator();
    }
    for (const auto& group : groups.groups) {
        QMenu* sub = menu->addMenu(group.title);
        for (const auto& device : group.devices) addItem(sub, device);
    }
    return menu;
}

void DeviceCanvasView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = canvasMenu(event->pos(), this);
    // popup returns while the menu is still open, so the menu cannot live in this function; it
    // deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool DeviceCanvasView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF at = gesture->position();
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a change, not a factor: 0.1 means zoom to 1.1 times the present
            // size, around the point under the fingers.
            canvas_->zoom(1 + gesture->value(), {at.x(), at.y()});
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            // Without a factor for the current zoom, the same gesture shows the whole canvas
            // instead.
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
    // Converted to QPointF before dividing, since QPoint would round: an angle of 60 has to give
    // half a notch, 0.5.
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    const bool zooms = event->modifiers() & Qt::ControlModifier;
    const bool momentum = event->phase() == Qt::ScrollMomentum;
    const auto action = CanvasViewGeometry::scrollAction({delta.x(), delta.y()}, precise, zooms, momentum);
    const QPointF at = event->position();
    if (const auto* zoom = std::get_if<CanvasViewGeometry::ZoomBy>(&action))
        canvas_->zoom(zoom->factor, {at.x(), at.y()});
    else if (const auto* pan = std::get_if<CanvasViewGeometry::PanBy>(&action))
        canvas_->pan(pan->by);
    // Accepted even when the canvas did not move, so the wheel does not go on to scroll a parent.
    event->accept();
}

void DeviceCanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The pan is reckoned from this point and offset for as long as the button is held, just as a
    // tile's move is from its grab.
    panStart_ = PanStart{event->position(), canvas_->offset()};
}

void DeviceCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    // Qt sends the second press of a double click as this event in place of a press. With no pan
    // begun, moving before the release leaves the fitted view alone.
    panStart_.reset();
    canvas_->fit(true, false);
}

void DeviceCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!panStart_) return;
    // Set on the first movement and not on the press, so a plain click does not flash the hand.
    setCursor(Qt::ClosedHandCursor);
    const QPointF moved = event->position() - panStart_->mouse;
    // The offset is in view points, so unlike a tile's move the distance is not divided by the
    // zoom: from offset 10, 20 a drag of 30, -5 gives 40, 15.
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
