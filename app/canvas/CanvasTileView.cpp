/*
 * Assembles one tile from its parts and keeps their stacking, geometry and click area in step. The
 * canvas view calls configure, which swaps between mirror and placeholder, then brings the status
 * overlay, tag, grip and ring up to date. Changes in size, selection or overlay end in one layout
 * step, which also computes the mask. Measurements go the other way: the mirror's natural size is
 * reported to the canvas, which then applies new frames. Gestures and menus are passed on to the
 * canvas view under the tile's UDID.
 */
#include "canvas/CanvasTileView.h"

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QMenu>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "canvas/CanvasGripView.h"
#include "canvas/CanvasRingView.h"
#include "canvas/CanvasTagView.h"
#include "canvas/CanvasTileLayout.h"
#include "canvas/CanvasTilePlaceholder.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "common/Theme.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenView.h"

namespace tolvane {

namespace {

// A part with no room (a tile smaller than its margins insets to the null
// rect, whose origin is infinite) gets none, not a rect at the integers' end.
QRect tileQRect(const Rect& r) {
    if (r.isNull()) return QRect();
    // Origin and size are rounded separately: x 10.6 with width 20.2 becomes 10 and 21.
    return QRect(int(std::floor(r.minX())), int(std::floor(r.minY())), int(std::ceil(r.width())),
                 int(std::ceil(r.height())));
}

Rect boundsOf(const QWidget* widget) { return Rect(0, 0, widget->width(), widget->height()); }

// The phases in which a mirror shows an overlay over its picture.
bool showsStatus(EngineStatus::Phase phase) {
    using Phase = EngineStatus::Phase;
    // These are the same four phases for which CanvasTileStatus shows a banner. A phase added only
    // here would put an empty overlay on the tile.
    return phase == Phase::preparing || phase == Phase::connecting || phase == Phase::needsAttention ||
           phase == Phase::failed;
}

}  // namespace

CanvasTileView::CanvasTileView(std::string udid, DeviceCanvasView* canvasView)
    : QWidget(canvasView),
      udid_(std::move(udid)),
      canvasView_(canvasView),
      nameTag_(nullptr),
      ring_(new CanvasRingView(this)),
      grip_(nullptr) {
    // Later siblings stack on top in Qt, so making the tag and grip after the ring puts them above
    // it. Screen, placeholder and overlay are later placed under the ring, which gives the order
    // content, ring, tag, grip.
    nameTag_ = new CanvasTagView(this);
    grip_ = new CanvasGripView(this);
    nameTag_->tile = this;
    grip_->tile = this;
    setAttribute(Qt::WA_NoSystemBackground);
    resize(0, 0);
}

CanvasTileView::~CanvasTileView() = default;

void CanvasTileView::configure(const std::shared_ptr<DeviceSession>& session,
                               const std::optional<DeviceRecord>& device, const std::optional<std::string>& name,
                               bool showsDeviceFrame, bool isSelected, const std::shared_ptr<AppModel>& model) {
    device_ = device;
    model_ = model;
    bool relayout = false;
    if (session) {
        if (screen_ && screen_->session() == session) {
            screen_->takeSession(showsDeviceFrame);
        } else {
            // A screen belongs to one session, so another session means a new screen rather than a
            // changed one.
            removeScreen();
            screen_ = new DeviceScreenView(session, this);
            screen_->setTile(this, this);
            // The board zooms a step every display period: the device's
            // frame art is stretched until the zoom stops, then rendered.
            screen_->frameOverlay().rendersSettledSizes = true;
            screen_->stackUnder(ring_);
            screen_->setGeometry(rect());
            screen_->show();
            relayout = true;
            screen_->takeSession(showsDeviceFrame);
        }
        if (placeholder_) {
            delete placeholder_;
            placeholder_ = nullptr;
        }
        updateStatus(session, model);
        QPointer<CanvasTileView> tile(this);
        // Measuring makes the canvas view apply its frames, which can resize this tile. Waiting
        // for the event loop keeps that out of the middle of configure. The guard covers a tile
        // deleted in the meantime.
        QTimer::singleShot(0, this, [tile] {
            if (tile) tile->measureScreen();
        });
    } else {
        removeScreen();
        removeStatus();
        sessionWatch_.follow(nullptr, [](ModelWatch&, DeviceSession&) {});
        // A placeholder already there is kept: its UDID never changes, and it follows the model by
        // itself.
        if (!placeholder_) {
            QPointer<CanvasTileView> tile(this);
            auto* placeholder = new CanvasTilePlaceholder(model, udid_, this);
            placeholder->onSelect = [tile] {
                if (tile) tile->select();
            };
            placeholder->onDrag = [tile](std::optional<QPointF> translation) {
                if (tile && tile->canvasView_)
                    tile->canvasView_->dragFromPlaceholder(tile->udid_, translation);
            };
            QPointer<DeviceCanvasView> canvasView = canvasView_;
            // The canvas view's handler is looked up when the action runs, so one set after this
            // placeholder was made still counts.
            placeholder->openWindow = [canvasView](const QString& identifier, const QString& value) {
                if (canvasView && canvasView->openWindow) canvasView->openWindow(identifier, value);
            };
            placeholder->stackUnder(ring_);
            placeholder->show();
            placeholder_ = placeholder;
            relayout = true;
        }
    }
    QString tagName = tr("Not Connected");
    if (device)
        tagName = QString::fromStdString(device->name);
    else if (name)
        tagName = QString::fromStdString(*name);
    if (tagName != nameTag_->name()) {
        nameTag_->setName(tagName);
        relayout = true;
    }
    if (isSelected != isSelected_) {
        isSelected_ = isSelected;
        nameTag_->setSelected(isSelected);
        grip_->setVisible(isSelected);
        relayout = true;
    }
    updateRing();
    if (relayout) layoutParts();
}

void CanvasTileView::updateStatus(const std::shared_ptr<DeviceSession>& session,
                                  const std::shared_ptr<AppModel>& model) {
    // The overlay follows the session's phase as it changes.
    QPointer<CanvasTileView> tile(this);
    // The closures below outlive this call; strong pointers in them would keep the session and
    // model alive for as long as it is watched.
    std::weak_ptr<DeviceSession> weakSession = session;
    std::weak_ptr<AppModel> weakModel = model;
    sessionWatch_.follow(session, [tile, weakSession, weakModel](ModelWatch& watch, DeviceSession& followed) {
        watch.on(followed.status().changed(), [tile, weakSession, weakModel] {
            auto s = weakSession.lock();
            // A status change counts only while the screen still shows that session; a late one
            // from a replaced session is dropped.
            if (tile && s && tile->screen_ && tile->screen_->session() == s) tile->updateStatus(s, weakModel.lock());
        });
        // A new picture size or point scale is a new natural size, once
        // the screen has taken it. (The scale may come after the first
        // picture: measured before it, the tile would keep a size of
        // points the device doesn't have.)
        const auto remeasure = [tile] {
            if (!tile) return;
            QTimer::singleShot(0, tile, [tile] {
                if (tile) tile->measureScreen();
            });
        };
        watch.on(followed.frameSize().changed(), remeasure);
        watch.on(followed.pointScale().changed(), remeasure);
    });
    const auto phase = session->status().get().phase;
    if (!showsStatus(phase)) {
        removeStatus();
        return;
    }
    // The same phase of the same session keeps its overlay, which has to follow message changes
    // itself. Any other phase, even preparing to connecting, gets a new one from the factory.
    if (status_ && statusPhase_ == phase && statusSession_.lock() == session) return;
    removeStatus();
    if (!canvasView_ || !canvasView_->statusView) return;
    QWidget* overlay = canvasView_->statusView(session, this);
    if (!overlay) return;
    // The overlay is made a child of the tile whatever parent the factory gave it, because
    // removeStatus deletes it and stackUnder needs it to be the ring's sibling.
    overlay->setParent(this);
    overlay->stackUnder(ring_);
    overlay->show();
    status_ = overlay;
    statusPhase_ = phase;
    statusSession_ = session;
    layoutParts();
}

void CanvasTileView::removeScreen() {
    if (!screen_) return;
    delete screen_;
    screen_ = nullptr;
}

void CanvasTileView::removeStatus() {
    if (status_) delete status_;
    status_ = nullptr;
    statusPhase_.reset();
    statusSession_.reset();
}

// Either this ring or the screen's own shows the selection, never both. It runs again on a palette
// change, as the accent colour is read here, and it lays out because a visible ring is part of the
// mask.
void CanvasTileView::updateRing() {
    // A screen draws its own ring around the device it shows.
    ring_->setVisible(isSelected_ && !screen_);
    if (screen_)
        screen_->setSelectionRingColor(isSelected_ ? std::optional<QColor>(Theme::color(Theme::Color::accent))
                                                   : std::nullopt);
    layoutParts();
}

void CanvasTileView::select() {
    if (canvasView_) canvasView_->select(udid_);
}

void CanvasTileView::beginMove(const QMouseEvent& event) {
    if (canvasView_) canvasView_->beginMove(udid_, event);
}

void CanvasTileView::continueMove(const QMouseEvent& event) {
    if (canvasView_) canvasView_->continueMove(udid_, event);
}

void CanvasTileView::finishMove() {
    if (canvasView_) canvasView_->finishMove(udid_);
}

void CanvasTileView::showMenu(QPoint global) {
    if (!canvasView_) return;
    QMenu* menu = canvasView_->tileMenu(udid_, this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(global);
}

void CanvasTileView::contextMenuEvent(QContextMenuEvent* event) {
    showMenu(event->globalPos());
    event->accept();
}

void CanvasTileView::measureScreen() {
    // In the middle of a turn the size is not settled; screenSizeChanged reports it afterwards. A
    // screen that now sits in another parent is not measured for this tile.
    if (!screen_ || screen_->isTurning() || screen_->parentWidget() != this) return;
    reportScreenSize();
}

void CanvasTileView::reportScreenSize() {
    if (!screen_ || !canvasView_) return;
    const Size fitting = screen_->fittingSize(screen_->effectiveTurns(), 1);
    // The fitting size at scale 1 includes the margin on both sides, while the canvas stores the
    // bare device. With a margin of 28, 446 × 900 becomes 390 × 844. A result without area is not
    // reported, so the canvas keeps the size it had.
    const Size natural{fitting.width - 2 * CanvasTileLayout::margin, fitting.height - 2 * CanvasTileLayout::margin};
    if (natural.width <= 0 || natural.height <= 0) return;
    canvasView_->canvas()->measured(udid_, natural);
    canvasView_->applyFrames();
}

void CanvasTileView::screenSizeChanged() {
    if (!screen_) return;
    reportScreenSize();
    screen_->setGeometry(rect());
}

// The point is in the tile's own coordinates. The areas match the mask built in layoutParts except
// for the ring, which is drawn but takes no click here; change the two together.
bool CanvasTileView::answers(QPoint at) const {
    if (isHidden() || !parentWidget()) return false;
    const Point p{double(at.x()), double(at.y())};
    if (CanvasTileLayout::hitRect(boundsOf(this)).contains(p)) return true;
    if (nameTag_->geometry().contains(at)) return true;
    return grip_->isVisible() && grip_->geometry().contains(at);
}

void CanvasTileView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void CanvasTileView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateRing();
}

void CanvasTileView::setBesideGap(double gap) {
    // The gap starts at infinity, so the tag is not limited by neighbours until the board sets
    // one.
    if (gap == besideGap_) return;
    besideGap_ = gap;
    layoutParts();
}

void CanvasTileView::layoutParts() {
    const Rect bounds = boundsOf(this);
    // The screen gets the whole tile, margin included, as it draws its own ring there; placeholder
    // and overlay get only the device's area. A turning screen keeps its geometry until the turn
    // settles.
    if (screen_ && !screen_->isTurning()) screen_->setGeometry(rect());
    const Rect content = CanvasTileLayout::contentRect(bounds);
    const QRect contentRect = tileQRect(content);
    if (placeholder_) placeholder_->setGeometry(contentRect);
    if (status_) status_->setGeometry(contentRect);
    ring_->setGeometry(rect());
    ring_->update(content, CanvasTileLayout::cornerRadius);
    const Rect tag = CanvasTileLayout::tagFrame(bounds, nameTag_->labelWidth(), besideGap_);
    nameTag_->setGeometry(tileQRect(tag));
    const Rect grip = CanvasTileLayout::gripFrame(bounds);
    grip_->setGeometry(tileQRect(grip));
    // Only these parts take the mouse; elsewhere in the margin the click
    // reaches what lies below the tile. The mask keeps the selection ring
    // drawn where it shows.
    QRegion region(tileQRect(CanvasTileLayout::hitRect(bounds)));
    // Tag and grip must already have their new geometry here, or the mask would cut them at their
    // old places.
    region += nameTag_->geometry();
    if (grip_->isVisible()) region += grip_->geometry();
    if (ring_->isVisible()) {
        // The ring's rectangle is grown by a full line width so that the mask doesn't clip the
        // stroke.
        const double pen = CanvasTileLayout::ringLineWidth;
        region += tileQRect(ring_->ring().rect.insetBy(-pen, -pen));
    }
    if (region != mask()) setMask(region);
}

DeviceCanvasView* CanvasTileView::canvasView() const { return canvasView_; }

}  // namespace tolvane
