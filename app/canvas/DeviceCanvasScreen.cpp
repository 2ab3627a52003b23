/*
 * Keeps the widgets laid over a canvas view in step with the app model. Model signals go to
 * scheduleRefresh, which posts a single refresh to the event loop; refresh swaps the canvas view
 * if the model shows another canvas, then renews the bars, the banners and the title, and ends in
 * layOut. No Qt layout arranges the screen's direct children: layOut works out their places and
 * stacking by hand and has to run after anything that changes a size or a child. The steps that
 * add or remove a banner set glide_, which the next layOut uses and clears.
 */
#include "canvas/DeviceCanvasScreen.h"

#include <QtCore/QTimer>
#include <QtGui/QRegion>
#include <QtGui/QShowEvent>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "agent/HandoffBanners.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/SharedMembers.h"
#include "canvas/CanvasBar.h"
#include "canvas/CanvasSideBar.h"
#include "canvas/CanvasTileStatus.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "common/ContentUnavailableView.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/SpringPlacer.h"
#include "common/Theme.h"
#include "detail/DeviceControlBar.h"
#include "detail/ScreenshotSavedBanner.h"
#include "detail/SessionMenu.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// A child's height at a width, from its layout when it wraps text.
int screenHeightAt(const QWidget* widget, int width) {
    // The size hint of wrapping text assumes a width of its own, so in a narrower place it would
    // come out too low and cut off the last lines.
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

// Null covers several cases: nothing selected, no canvas, a device off the canvas, a device in its
// own window, or one without a session. Callers compare the result by address to decide what to
// rebuild, and hold the shared pointer while they use it.
std::shared_ptr<DeviceSession> DeviceCanvasScreen::selectedSession(const AppModel& model) {
    const auto& selected = model.selectedUDID().get();
    const auto& canvas = model.canvas().get();
    if (!selected || !canvas || !canvas->contains(*selected) || model.detachedUDIDs.count(*selected))
        return nullptr;
    const auto found = model.sessions().find(*selected);
    return found == model.sessions().end() ? nullptr : found->second;
}

// A missing canvas counts as one without devices, so the text is never empty.
QString DeviceCanvasScreen::subtitle(const AppModel& model) {
    const auto& canvas = model.canvas().get();
    const auto count = canvas ? canvas->items().get().size() : 0;
    QString text;
    if (count == 0)
        text = tr("No devices");
    else if (count == 1)
        text = tr("1 device");
    else
        text = tr("%1 devices").arg(qulonglong(count));
    // Unlike selectedSession this does not ask whether the device is detached or mirrored, so the
    // title can name a device for which no control bar shows.
    if (const auto& selected = model.selectedUDID().get(); selected && canvas && canvas->contains(*selected))
        if (const auto device = model.registry()->device(*selected))
            text += QStringLiteral(" \u00B7 ") + OutsideText::quoted(device->name);
    return text;
}

DeviceCanvasScreen::DeviceCanvasScreen(std::shared_ptr<AppModel> model, OpenWindowAction openWindow,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), openWindow_(std::move(openWindow)) {
    setObjectName(QStringLiteral("deviceCanvasScreen"));
    // Behind the canvas: a shade darker than the window, as behind a
    // document's pages.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::color(Theme::Color::windowBackground).darker(112));
    setPalette(palette);
    setAutoFillBackground(true);

    empty_ = new ContentUnavailableView(
        tr("No Devices"), "rectangle.3.group",
        tr("Add a device with + below, or right-click one in the sidebar and choose Add to Canvas."), this);
    empty_->setObjectName(QStringLiteral("canvasEmpty"));
    // Only words, no actions: the canvas under it keeps its clicks, wheel
    // and menu.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty_->hide();
    // Onto the canvas shown when the device is chosen; the model selects
    // the device and brings its tile into view.
    std::weak_ptr<AppModel> weakModel = model_;
    // The callback holds the model weakly, so a copy of it kept elsewhere does not keep the model
    // alive.
    canvasBar_ = new CanvasBar(
        model_->canvas(), model_->registry(),
        [weakModel](const std::string& udid) {
            if (auto model = weakModel.lock()) model->addToCanvas(udid);
        },
        this);
    // The filter catches the LayoutRequest a child gets when its own layout changes. This screen
    // has no layout to react to that, so without the filter the child would keep its old size.
    canvasBar_->installEventFilter(this);
    handoffColumn_ = new QWidget(this);
    handoffColumn_->setObjectName(QStringLiteral("canvasHandoffs"));
    handoffColumn_->setAttribute(Qt::WA_TranslucentBackground);
    placer_ = new SpringPlacer(this);
    auto* column = new QVBoxLayout(handoffColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(HandoffBanners::spacing);
    handoffColumn_->installEventFilter(this);

    auto again = [this] { scheduleRefresh(); };
    watch_.on(model_->canvas().changed(), again);
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(model_->detachedChanged, again);
    watch_.on(model_->registry()->allDevicesChanged(), again);
    // Runs at once, not through the timer, so the canvas view and the bars exist as soon as the
    // screen is made. It must stay last: refresh reaches layOut, which uses the empty state, the
    // canvas bar, the banner column and the placer without checking them for null.
    refresh();
}

DeviceCanvasScreen::~DeviceCanvasScreen() {
    // The pointer is a QPointer: if the action has already been deleted elsewhere it reads as
    // null, and the delete does nothing.
    delete toggleAction_;
}

ContentUnavailableView* DeviceCanvasScreen::emptyState() const {
    // isHidden tells whether the widget itself was hidden, not whether it is on screen, so the
    // answer is right even before the screen is shown.
    return empty_->isHidden() ? nullptr : empty_;
}

// Fills only the values still empty, so whoever published first keeps its place. The canvas comes
// from the model, not from canvas_, which lags behind until the posted refresh has run.
void DeviceCanvasScreen::publishFocusedValues(FocusedValues& values) const {
    if (!values.deviceSession) values.deviceSession = selectedSession(*model_);
    if (!values.deviceCanvas) values.deviceCanvas = model_->canvas().get();
}

// Hiding works at once, while deletion waits for the event loop, so a handler still running inside
// the widget can return. The pointer the caller holds stays set until then, so the caller has to
// clear it itself.
void DeviceCanvasScreen::retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

void DeviceCanvasScreen::scheduleRefresh() {
    // After the change that asked for it has run its course: a tile or a
    // bar it replaces may be what made the change.
    if (refreshAsked_) return;
    // Several signals in one turn, such as a new canvas together with a new selection, end in one
    // refresh.
    refreshAsked_ = true;
    QPointer<DeviceCanvasScreen> self = this;
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the refresh, so a change made during it asks for another pass and is not
        // lost.
        self->refreshAsked_ = false;
        self->refresh();
    });
}

// The order matters: showCanvas sets canvas_, which the empty state, the bars and the banners
// below all read, and layOut comes after every child has been made or retired.
void DeviceCanvasScreen::refresh() {
    const auto& canvas = model_->canvas().get();
    bool valuesChanged = false;
    if (canvas != canvas_) {
        showCanvas(canvas);
        valuesChanged = true;
    } else if (canvasView_) {
        // The view posts a sync of its own for the same signals. Syncing here as well brings the
        // tiles up to date before the bars, whichever timer fires first.
        canvasView_->syncTiles();
    }
    empty_->setVisible(!canvas_ || canvas_->isEmpty());

    const auto session = selectedSession(*model_);
    if (session.get() != publishedSession_) {
        publishedSession_ = session.get();
        valuesChanged = true;
    }
    refreshBars(session);
    refreshHandoffs();
    refreshTitle();
    layOut();
    // The menus hear only of another canvas or another selected session; a new tile or a renamed
    // device changes neither value.
    if (valuesChanged) noteFocusedValuesChanged();
}

// The old canvas is let go in full before the new view is made: its signals are dropped, and the
// focus proxy is cleared so that focus is not passed to a view about to be deleted. A null canvas
// stops there and leaves no view.
void DeviceCanvasScreen::showCanvas(const std::shared_ptr<DeviceCanvas>& canvas) {
    canvas_ = canvas;
    canvasWatch_.clear();
    setFocusProxy(nullptr);
    retire(canvasView_);
    canvasView_ = nullptr;
    if (!canvas_) return;
    canvasView_ = new DeviceCanvasView(model_, canvas_, this);
    canvasView_->statusView = [](const std::shared_ptr<DeviceSession>& session, QWidget* tile) -> QWidget* {
        return new CanvasTileStatus(session, tile);
    };
    canvasView_->openWindow = openWindow_;
    // The size comes before the insets because setControlInsets lays the canvas out at once, and
    // the first usable layout may fit the canvas to the view; it should see the real size.
    canvasView_->setGeometry(rect());
    canvasView_->setControlInsets({0, 0, double(controlInset), double(controlInset)});
    canvasView_->lower();
    canvasView_->show();
    setFocusProxy(canvasView_);
    canvasWatch_.on(canvas_->itemsObservable().changed, [this] { scheduleRefresh(); });
    // A new name touches nothing but the window title, so it goes there directly.
    canvasWatch_.on(canvas_->nameObservable().changed, [this] { refreshTitle(); });
}

// The side bar needs only a canvas and is made anew when the canvas or the session differs. The
// control bar needs a session and is kept while that session stays, even if other devices come and
// go.
void DeviceCanvasScreen::refreshBars(const std::shared_ptr<DeviceSession>& session) {
    if (!sideBar_ || sideBar_->canvas() != canvas_ || sideBar_->session() != session) {
        retire(sideBar_);
        sideBar_ = nullptr;
        if (canvas_) {
            const auto makeMenu = [this](const std::shared_ptr<DeviceSession>& menuSession) {
                return new SessionMenu(model_, menuSession, openWindow_);
            };
            sideBar_ =
                new CanvasSideBar({shareHook(model_, &AppModel::featureUsed), model_->canvas(), makeMenu},
                                  canvas_, session, this);
            sideBar_->installEventFilter(this);
            // A child made after its parent is on screen stays hidden until it is shown
            // explicitly.
            sideBar_->show();
        }
    }

    // A bar holds its session, so the address names it while the bar lives.
    if (controlBar_ && controlBarSession_ != session.get()) {
        retire(controlBar_);
        controlBar_ = nullptr;
    }
    if (session && !controlBar_) {
        controlBar_ = new DeviceControlBar(model_, session, this);
        controlBarSession_ = session.get();
        // The actions menu's web views open in a window of their own.
        controlBar_->openWebViews = [open = openWindow_](const std::string& udid) {
            if (open) open(QStringLiteral("webViews"), QString::fromStdString(udid));
        };
        controlBar_->installEventFilter(this);
        controlBar_->show();
    }

    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& followed) {
        watch.on(followed.savedScreenshot().changed(), [this] { refreshScreenshot(); });
    });
    // The newly followed session may already hold a saved screenshot, for which no change signal
    // would come, so the card is brought up to date here as well.
    refreshScreenshot();
}

// Reuses lists by moving them out of handoffBanners_ into kept; whatever is left over belongs to
// devices no longer on the canvas. With lists A, B, C and a canvas now holding C, A, D, the lists
// of C and A are reused, D gets a new one and B is retired.
void DeviceCanvasScreen::refreshHandoffs() {
    // One list of banners per device on the canvas, in the canvas's order;
    // a device's list stays while the device does.
    std::vector<std::string> udids;
    if (canvas_)
        for (const auto& item : canvas_->items().get()) udids.push_back(item.udid);
    std::vector<HandoffBanners*> kept;
    for (const auto& udid : udids) {
        auto found = std::find_if(handoffBanners_.begin(), handoffBanners_.end(),
                                  [&](HandoffBanners* banners) { return banners->udid() == udid; });
        if (found != handoffBanners_.end()) {
            kept.push_back(*found);
            handoffBanners_.erase(found);
            continue;
        }
        auto* banners = new HandoffBanners(
            {model_->handoff(), model_->actForUser(), model_->defaults(), openWindow_}, udid, handoffColumn_);
        connect(banners, &HandoffBanners::bannersChanged, this, [this] {
            glide_ = true;
            layOut();
        });
        // After the column's own layout has placed the banners.
        connect(banners, &HandoffBanners::maskChanged, this, [this] {
            QPointer<DeviceCanvasScreen> self = this;
            QTimer::singleShot(0, this, [self] {
                if (self) self->layOut();
            });
        });
        kept.push_back(banners);
    }
    for (HandoffBanners* gone : handoffBanners_) retire(gone);
    handoffBanners_ = std::move(kept);
    auto* column = static_cast<QVBoxLayout*>(handoffColumn_->layout());
    // addWidget can only append, so a new order needs an emptied layout. takeAt hands back the
    // layout item and deleting that leaves the banner widget alive; going from the end keeps the
    // remaining indexes valid.
    for (int index = column->count() - 1; index >= 0; --index) delete column->takeAt(index);
    for (HandoffBanners* banners : handoffBanners_) column->addWidget(banners);
}

void DeviceCanvasScreen::refreshScreenshot() {
    const auto session = selectedSession(*model_);
    const auto* shot = session ? &session->savedScreenshot().get() : nullptr;
    const bool shows = shot && shot->has_value();
    // The card stays while it shows the same shot of the same session. The test for a shot comes
    // first because the last comparison reads the shot's id.
    if (screenshotBanner_ &&
        (!shows || bannerSession_ != session.get() || screenshotBanner_->shot().id != (*shot)->id)) {
        placer_->retire(screenshotBanner_);
        screenshotBanner_ = nullptr;
        glide_ = true;
    }
    if (shows && !screenshotBanner_) {
        screenshotBanner_ = new ScreenshotSavedBanner(model_->showInFileManager, session, **shot, this);
        bannerSession_ = session.get();
        screenshotBanner_->installEventFilter(this);
        placer_->enter(screenshotBanner_, true);
        screenshotBanner_->show();
        glide_ = true;
    }
    layOut();
}

void DeviceCanvasScreen::refreshTitle() {
    // A hidden screen must not rename a window that is showing something else; showEvent sets the
    // title once the screen is visible.
    if (!isVisible() || !canvas_) return;
    // On Linux the window's subtitle goes after its title.
    window()->setWindowTitle(OutsideText::quoted(canvas_->name().get()) + QStringLiteral(" — ") +
                             subtitle(*model_));
}

// Called on show because window() is known to be the final one only then. While the action lives,
// further shows add no second toggle.
void DeviceCanvasScreen::addToolbar() {
    if (toggleAction_) return;
    PaneToggle* made = nullptr;
    toggleAction_ = PaneToggle::addToToolbar(this, &made);
    toggle_ = made;
}

void DeviceCanvasScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    addToolbar();
    refreshTitle();
    layOut();
}

void DeviceCanvasScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising the window sends a spontaneous hide and keeps the toggle. A hide by the program
    // takes it out of the toolbar, and the next showEvent adds a new one.
    if (!event->spontaneous()) delete toggleAction_;
}

bool DeviceCanvasScreen::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the child has handled the request, so its size hint may still be the
    // old one. The posted layOut runs afterwards, and the event itself goes on to the child.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() && watched->parent() == this) {
        QPointer<DeviceCanvasScreen> self = this;
        QTimer::singleShot(0, this, [self] {
            if (self) self->layOut();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceCanvasScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

// Each part is raised after the one before, so the order of the blocks is also the stacking order,
// with the screenshot card on top.
void DeviceCanvasScreen::layOut() {
    const int w = width();
    const int h = height();
    // Back to front: the canvas, the empty state, the side bar, the bottom
    // controls.
    if (canvasView_) {
        canvasView_->setGeometry(rect());
        canvasView_->lower();
    }

    if (!empty_->isHidden()) {
        // Centred over the canvas, lifted clear of the bars at the bottom.
        const int width = std::max(0, std::min(480, w));
        // In an 800 by 600 screen the text is 480 wide and starts at 160; if it needs a height of
        // 120 it starts at (600 - 56 - 120) / 2 = 212.
        const int height = std::min(screenHeightAt(empty_, width), std::max(0, h - controlInset));
        empty_->setGeometry((w - width) / 2, std::max(0, (h - controlInset - height) / 2), width, height);
        empty_->raise();
    }

    // The hand-off banners at the top; only the banners take clicks, the
    // canvas around them keeps its own.
    {
        // The masks of the banners, moved into the column's coordinates, form the column's own
        // mask. With no banner showing, the region is empty and the column gets height 0.
        QRegion taken;
        for (HandoffBanners* banners : handoffBanners_)
            if (!banners->isHidden() && !banners->mask().isEmpty())
                taken += banners->mask().translated(banners->pos());
        const int width = std::max(0, w - 2 * HandoffBanners::sideMargin);
        const int height = taken.isEmpty() ? 0
                                           : std::min(screenHeightAt(handoffColumn_, width),
                                                      std::max(0, h - HandoffBanners::topMargin));
        placer_->place(handoffColumn_,
                       QRect(HandoffBanners::sideMargin, HandoffBanners::topMargin, width, height), glide_);
        if (taken.isEmpty())
            handoffColumn_->clearMask();
        else
            handoffColumn_->setMask(taken);
        handoffColumn_->raise();
    }

    if (sideBar_) {
        const QSize bar = sideBar_->sizeHint();
        sideBar_->setGeometry(w - 12 - bar.width(), std::max(0, (h - controlInset - bar.height()) / 2),
                              bar.width(), bar.height());
        sideBar_->raise();
    }

    // The bar row: the canvas bar at its own size, then the control bar in
    // the width that is left, which picks what fits; the row centred.
    const QSize canvasBar = canvasBar_->sizeHint();
    // At a width of 800, 776 is available. Beside a canvas bar of 200, a control bar that wants
    // 700 gets 776 - 200 - 10 = 566 and the row starts at 12; one that wants 300 gets it, and the
    // row of 510 starts at 145.
    const int available = std::max(0, w - 24);
    int controlWidth = 0;
    int rowHeight = canvasBar.height();
    if (controlBar_) {
        controlWidth =
            std::max(0, std::min(controlBar_->sizeHint().width(), available - canvasBar.width() - 10));
        rowHeight = std::max(rowHeight, controlBar_->sizeHint().height());
    }
    const int rowWidth = canvasBar.width() + (controlBar_ ? 10 + controlWidth : 0);
    // When even the canvas bar is too wide the row still starts at 12, so it runs off the right
    // edge and its beginning stays in view.
    const int rowLeft = std::max(12, (w - rowWidth) / 2);
    const int rowTop = h - 16 - rowHeight;
    canvasBar_->setGeometry(rowLeft, rowTop + (rowHeight - canvasBar.height()) / 2, canvasBar.width(),
                            canvasBar.height());
    canvasBar_->raise();
    if (controlBar_) {
        const int barHeight = controlBar_->sizeHint().height();
        controlBar_->setGeometry(rowLeft + canvasBar.width() + 10, rowTop + (rowHeight - barHeight) / 2,
                                 controlWidth, barHeight);
        controlBar_->raise();
    }
    if (screenshotBanner_) {
        const QSize size = screenshotBanner_->sizeHint();
        const int width = std::max(0, std::min({size.width(), 280, w - 24}));
        // The card stands 10 above the bar row, so it can be placed only after rowTop is known.
        placer_->place(screenshotBanner_,
                       QRect((w - width) / 2, rowTop - 10 - size.height(), width, size.height()), glide_);
        screenshotBanner_->raise();
    }
    // One change of banners glides once; a later layout, such as one from a resize, places them
    // without it.
    glide_ = false;
}

}  // namespace tolvane
