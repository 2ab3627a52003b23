/*
 * Stretches the mirror over the whole view and places the banners and bars on top of it by hand in
 * layOut(), with no Qt layout. Status, warning and screenshot changes, overlay size changes and
 * resizes end there; code that adds or removes a banner sets glide_ first, so that this one pass
 * hands the placer a gliding move. showEvent() sets up what needs a visible view: the toolbar
 * action, the window title and the repeating sensor check. sensorGeneration_ ties that check's
 * callbacks to their run, and raising it ends them.
 */
#include "detail/DeviceDetailView.h"

#include <QtCore/QTimer>
#include <QtGui/QShowEvent>
#include <algorithm>

#include "agent/HandoffBanners.h"
#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/SceneStorage.h"
#include "common/SpringPlacer.h"
#include "common/Theme.h"
#include "detail/AttentionBanner.h"
#include "detail/DeviceControlBar.h"
#include "detail/MirrorSideBar.h"
#include "detail/ProgressBanner.h"
#include "detail/ScreenshotSavedBanner.h"
#include "detail/SensorMirroringWarning.h"
#include "detail/SessionMenu.h"
#include "engine/MirroredSensors.h"
#include "mirror/MirrorCanvas.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

namespace {

using Phase = EngineStatus::Phase;

// The control bar's room from the view's sides.
constexpr int barMargin = 12;

// The time between the end of one camera and microphone check and the next.
constexpr int sensorCheckInterval = 1000;

// This test and the next have no phase in common, so the progress and attention banners never show
// together; while streaming, neither does.
bool detailShowsProgress(Phase phase) {
    return phase == Phase::preparing || phase == Phase::connecting;
}

bool detailShowsAttention(Phase phase) {
    return phase == Phase::needsAttention || phase == Phase::failed;
}

// A child's height at a width, from its layout when it wraps text.
int detailHeightAt(const QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

DeviceDetailView::DeviceDetailView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   OpenWindowAction openWindow, std::shared_ptr<SceneStorage> storage,
                                   QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      session_(std::move(session)),
      openWindow_(std::move(openWindow)),
      storage_(std::move(storage)),
      zoom_(std::make_shared<MirrorZoom>()) {
    setObjectName(QStringLiteral("deviceDetail"));
    // What shows behind the device where the mirror leaves room: a shade
    // darker than the window, as behind a document's pages.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::color(Theme::Color::windowBackground).darker(112));
    setPalette(palette);
    setAutoFillBackground(true);

    mirror_ = new MirrorCanvas(model_->showDeviceFrame(), session_, zoom_, this);
    mirror_->setControlInsets(QMargins(0, 0, controlInset, controlInset));
    setFocusProxy(mirror_);
    progress_ = new ProgressBanner(this);
    // Hidden explicitly: progressBanner(), attentionBanner() and layOut() ask isHidden(), which
    // tells the banner's own state even while the whole view is off screen, when isVisible() would
    // be false.
    progress_->hide();
    attention_ = new AttentionBanner(session_, this);
    attention_->hide();
    sideBar_ = new MirrorSideBar({model_->detachedUDIDs, model_->detachedChanged,
                                  [model = model_](const std::string& feature) {
                                      if (model->featureUsed) model->featureUsed(feature);
                                  },
                                  openWindow_},
                                 new SessionMenu(model_, session_, openWindow_), session_, zoom_, this);
    controlBar_ = new DeviceControlBar(model_, session_, this);
    // Set after the bar has built its rows, which works because the row members reach the hook
    // through the bar when they need it.
    controlBar_->openWindow = openWindow_;
    // The actions menu's web views open in a window of their own.
    controlBar_->openWebViews = [open = openWindow_](const std::string& udid) {
        if (open) open(QStringLiteral("webViews"), QString::fromStdString(udid));
    };
    handoffBanners_ = new HandoffBanners(
        {model_->handoff(), model_->actForUser(), model_->defaults(), openWindow_}, session_->udid, this);
    placer_ = new SpringPlacer(this);
    connect(handoffBanners_, &HandoffBanners::bannersChanged, this, [this] {
        glide_ = true;
        layOut();
    });
    // Overlays that change size are laid out again.
    for (QWidget* overlay :
         std::initializer_list<QWidget*>{progress_, attention_, sideBar_, controlBar_, handoffBanners_})
        overlay->installEventFilter(this);

    watch_.on(session_->status().changed(), [this] { statusChanged(); });
    watch_.on(session_->sensorWarning().changed(), [this] { refreshSensorWarning(); });
    watch_.on(session_->savedScreenshot().changed(), [this] { refreshScreenshot(); });
    watch_.on(session_->device().changed(), [this] { refreshTitle(); });
    // Brings the banners to the state the session already has. The title and the sensor check wait
    // for showEvent(), as both need a visible view.
    statusChanged();
    refreshSensorWarning();
    refreshScreenshot();
}

DeviceDetailView::~DeviceDetailView() {
    delete toggleAction_;
}

ProgressBanner* DeviceDetailView::progressBanner() const {
    return progress_->isHidden() ? nullptr : progress_;
}

AttentionBanner* DeviceDetailView::attentionBanner() const {
    return attention_->isHidden() ? nullptr : attention_;
}

// Fills just the empty slots, so values put there before this call stand.
void DeviceDetailView::publishFocusedValues(FocusedValues& values) const {
    if (!values.deviceSession) values.deviceSession = session_;
    if (!values.mirrorZoom) values.mirrorZoom = zoom_;
}

// Entries can be null or hidden: sensorWarning_ and screenshotBanner_ exist just while there is
// something to show, and attention_ and progress_ are kept but hidden. A caller has to allow for
// both.
std::vector<QWidget*> DeviceDetailView::tabParts() const {
    return {sensorWarning_, handoffBanners_, attention_, progress_, mirror_, sideBar_, screenshotBanner_, controlBar_};
}

// Twice the margin because layOut() insets the bar on both sides: a narrowest row of 300 asks for
// 324.
QSize DeviceDetailView::minimumSizeHint() const {
    return {controlBar_->minimumSizeHint().width() + 2 * barMargin, 0};
}

// The zoom is restored on the first show alone; the rest is repeated on later shows, such as a
// return from a minimised window. Repeats don't add up: addToolbar() keeps an action it has, and
// watchSensors() ends the run before it.
void DeviceDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!cameOnScreen_) {
        cameOnScreen_ = true;
        comeOnScreen();
    }
    addToolbar();
    refreshTitle();
    watchSensors();
    layOut();
}

void DeviceDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The camera and microphone watch lives only while the view shows.
    ++sensorGeneration_;
    // A spontaneous hide comes from the window system, as on minimising, and keeps the toolbar
    // action; a hide by the program removes it, and the next showEvent() asks for it again.
    if (!event->spontaneous()) delete toggleAction_;
}

void DeviceDetailView::comeOnScreen() {
    // The window's zoom comes back; a fitted window stored 0.
    if (storage_) {
        const auto stored = storage_->number(zoomKey);
        if (stored && *stored > 0) zoom_->setScale(*stored);
    }
    // The stored scale is applied and noted before onZoom and the watch are attached, so restoring
    // it neither counts as use of the feature nor is written back.
    shownScale_ = zoom_->scale();
    std::weak_ptr<AppModel> weak = model_;
    // Holds the model weakly, since zoom_ is shared through publishFocusedValues() and can outlive
    // this view.
    zoom_->onZoom = [weak] {
        auto model = weak.lock();
        if (model && model->featureUsed) model->featureUsed(std::string(rawValue(AnalyticsFeature::zoom)));
    };
    watch_.on(zoom_->changed, [this] { zoomChanged(); });
}

void DeviceDetailView::zoomChanged() {
    const auto scale = zoom_->scale();
    if (scale == shownScale_) return;  // only the limits moved
    shownScale_ = scale;
    // An empty scale is stored as 0, which comeOnScreen() skips; a scale of 1.5 is stored as it
    // is.
    if (storage_) storage_->setNumber(zoomKey, scale.value_or(0.0));
}

void DeviceDetailView::statusChanged() {
    const auto& status = session_->status().get();
    const bool progress = detailShowsProgress(status.phase);
    if (progress) progress_->setMessage(QString::fromStdString(status.message));
    progress_->setVisible(progress);
    attention_->setVisible(detailShowsAttention(status.phase));
    // Comes after the visibility changes, because layOut() leaves hidden banners out.
    layOut();
    // A new message within the same phase must not restart the sensor check, which would check at
    // once instead of waiting out the interval.
    if (phase_ != status.phase) {
        phase_ = status.phase;
        watchSensors();
    }
}

void DeviceDetailView::watchSensors() {
    // Raised before the test, so that a call that starts nothing still ends the earlier run:
    // leaving streaming in run 4 makes it 5, and callbacks holding 4 return.
    const int generation = ++sensorGeneration_;
    if (!isVisible() || session_->status().get().phase != Phase::streaming ||
        !MirroredSensors::apply(session_->device().get()))
        return;
    checkSensorsNow(generation);
}

// One check, then a wait, then the next, so the checks of one run don't overlap however long one
// takes. The generation is compared after the check and again after the wait, as the view may be
// hidden or the phase may change during either; self covers a view deleted before the check
// reports back.
void DeviceDetailView::checkSensorsNow(int generation) {
    QPointer<DeviceDetailView> self = this;
    session_->checkSensors(model_->now(), [self, generation] {
        if (!self || generation != self->sensorGeneration_) return;
        QTimer::singleShot(sensorCheckInterval, self, [self, generation] {
            if (self && generation == self->sensorGeneration_) self->checkSensorsNow(generation);
        });
    });
}

// Both blocks run when one warning replaces another: the old banner is retired and a new one made
// in the same call. The pointer is emptied at once, so layOut() no longer places the retired
// banner.
void DeviceDetailView::refreshSensorWarning() {
    const auto& warning = session_->sensorWarning().get();
    if (sensorWarning_ && (!warning || sensorWarning_->warning() != *warning)) {
        // Its own button may be what cleared it: gone once that click ends.
        placer_->retire(sensorWarning_);
        sensorWarning_ = nullptr;
        glide_ = true;
    }
    if (warning && !sensorWarning_) {
        std::weak_ptr<AppModel> weakModel = model_;
        std::weak_ptr<DeviceSession> weakSession = session_;
        const std::string udid = session_->udid;
        sensorWarning_ = new SensorMirroringWarning(
            *warning,
            [weakModel, udid] {
                auto model = weakModel.lock();
                if (!model) return;
                if (model->featureUsed)
                    model->featureUsed(std::string(rawValue(AnalyticsFeature::stopMirroring)));
                model->stopMirroring(udid);
            },
            [weakSession] {
                if (auto session = weakSession.lock()) session->dismissSensorWarning();
            },
            this);
        sensorWarning_->installEventFilter(this);
        placer_->enter(sensorWarning_);
        sensorWarning_->show();
        glide_ = true;
    }
    layOut();
}

void DeviceDetailView::refreshScreenshot() {
    const auto& shot = session_->savedScreenshot().get();
    // Shots are told apart by id alone, so a change that keeps the id leaves the banner as it is,
    // unlike the sensor warning, which is compared as a whole.
    if (screenshotBanner_ && (!shot || screenshotBanner_->shot().id != shot->id)) {
        placer_->retire(screenshotBanner_);
        screenshotBanner_ = nullptr;
        glide_ = true;
    }
    if (shot && !screenshotBanner_) {
        screenshotBanner_ = new ScreenshotSavedBanner(model_->showInFileManager, session_, *shot, this);
        screenshotBanner_->installEventFilter(this);
        placer_->enter(screenshotBanner_, true);
        screenshotBanner_->show();
        glide_ = true;
    }
    layOut();
}

void DeviceDetailView::refreshTitle() {
    // A view that is off screen must not overwrite the title of the window it sits in; showEvent()
    // calls this again.
    if (!isVisible()) return;
    // On Linux the window's subtitle goes after its title.
    const auto& device = session_->device().get();
    const QString subtitle = OutsideText::quoted(device.subtitle());
    window()->setWindowTitle(OutsideText::quoted(device.name) +
                             (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
}

void DeviceDetailView::addToolbar() {
    if (toggleAction_) return;
    PaneToggle* made = nullptr;
    toggleAction_ = PaneToggle::addToToolbar(this, &made);
    toggle_ = made;
}

bool DeviceDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() && watched->parent() == this) {
        // The bar's rows were built again: its least width may have moved.
        if (watched == controlBar_) updateGeometry();
        // The filter sees the event before the overlay does, so the layout waits for the event
        // loop, when the overlay has handled the request and its size hint is current.
        QTimer::singleShot(0, this, [this] { layOut(); });
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void DeviceDetailView::layOut() {
    const int w = width();
    const int h = height();
    mirror_->setGeometry(rect());

    // The middle banners centre over the part of the mirror the bars leave.
    const QRect free(0, 0, std::max(0, w - controlInset), std::max(0, h - controlInset));
    if (!progress_->isHidden()) {
        const QSize size = progress_->sizeHint().boundedTo(free.size());
        progress_->setGeometry(
            QRect(QPoint(free.center().x() - size.width() / 2, free.center().y() - size.height() / 2), size));
        progress_->raise();
    }
    if (!attention_->isHidden()) {
        // A hint of 700 in a free width of 500 gives 452, the least of 700, 600 and 452; a free
        // width under 48 gives 0, not a negative width. The height is asked for afterwards, as
        // wrapped text depends on the width.
        const int width = std::max(0, std::min({attention_->sizeHint().width(), 600, free.width() - 48}));
        const int height = detailHeightAt(attention_, width);
        attention_->setGeometry(free.center().x() - width / 2, free.center().y() - height / 2, width, height);
        attention_->raise();
    }

    const QSize bar = sideBar_->sizeHint();
    // Centred in the height above the inset: with 500 left, a 300 high bar starts at 100. A bar
    // higher than that starts at 0, which keeps its top in view.
    sideBar_->setGeometry(w - 12 - bar.width(), std::max(0, (h - controlInset - bar.height()) / 2),
                          bar.width(), bar.height());

    int top = HandoffBanners::topMargin;
    if (sensorWarning_) {
        const int width = std::max(0, std::min({sensorWarning_->sizeHint().width(), 360, w - 48}));
        const int height = detailHeightAt(sensorWarning_, width);
        placer_->place(sensorWarning_, QRect((w - width) / 2, 12, width, height), glide_);
        sensorWarning_->raise();
        // The hand-off banners start below the warning's final place, even while it is still
        // gliding there.
        top = 12 + height + HandoffBanners::spacing;
    }
    // The hand-off banners over the mirror, under the sensor warning.
    if (!handoffBanners_->isHidden()) {
        const int width = std::max(0, w - 2 * HandoffBanners::sideMargin);
        placer_->place(handoffBanners_,
                       QRect(HandoffBanners::sideMargin, top, width,
                             std::min(detailHeightAt(handoffBanners_, width), std::max(0, h - top))),
                       glide_);
        handoffBanners_->raise();
    }

    // The control bar takes the width it is given and picks what fits.
    const int barHeight = std::max(0, controlBar_->sizeHint().height());
    // With h at 600 and the bar's height of 38 this is 546; a screenshot banner 60 high then ends
    // at 536 and starts at 476.
    const int barTop = h - 16 - barHeight;
    controlBar_->setGeometry(barMargin, barTop, std::max(0, w - 2 * barMargin), barHeight);
    if (screenshotBanner_) {
        const QSize size = screenshotBanner_->sizeHint();
        const int width = std::max(0, std::min({size.width(), 280, w - 24}));
        const int bottom = barHeight > 0 ? barTop - 10 : barTop;
        placer_->place(screenshotBanner_,
                       QRect((w - width) / 2, bottom - size.height(), width, size.height()), glide_);
        screenshotBanner_->raise();
    }
    // Used up by this pass, so a later resize places the banners without gliding.
    glide_ = false;
}

}  // namespace tolvane
