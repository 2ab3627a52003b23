#include "mirror/DeviceFrameOverlay.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "common/MainQueueBridge.h"
#include "common/RenderedImage.h"
#include "common/Theme.h"
#include "engine/DeviceEngine.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "frames/DeviceFrameRenderer.h"
#include "media/RGBAImage.h"
#include "mirror/ButtonHintLayout.h"
#include "mirror/ButtonHintView.h"
#include "mirror/MirrorPaint.h"

namespace tolvane {

namespace {

// One image per job, in job order; none at all when the render failed.
std::vector<QImage> overlayRender(const DeviceFrameLayout::Request& request) {
    // The renderer gets bare jobs without their target slots. apply pairs image i with request job
    // i again, so the order must not change here.
    std::vector<DeviceFrameRenderer::Job> jobs;
    jobs.reserve(request.jobs.size());
    for (const auto& job : request.jobs) jobs.push_back(job.render);
    std::vector<QImage> images;
    try {
        // In the painter's own format, made here on the worker: art in any
        // other is converted pixel by pixel on every paint, and while a zoom
        // stretches it through the slowest of the painter's paths.
        for (auto& image : DeviceFrameRenderer::shared().render(request.frame, jobs))
            images.push_back(
                renderedImage(std::move(image)).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    } catch (const std::exception&) {
        // A throw can come after some images were converted. Clearing them makes the result all or
        // nothing, and apply reads an empty list as a failed render.
        images.clear();
    }
    return images;
}

QRectF overlayRect(const Rect& r) {
    return QRectF(r.minX(), r.minY(), r.width(), r.height());
}

// Red is in the high byte: 0x1A2B3C gives 26, 43, 60. Bits above the low 24 are ignored.
QColor overlayRGB(std::uint32_t rgb) {
    return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Tells whether holding this control starts the assistant; pressAt starts the hold timer only
// then. The watch test comes first because a watch's side button has the same role as a phone's
// but must not count.
bool overlayStartsAssistant(const DeviceFrameLayout::Control& control) {
    using R = DeviceModel::ButtonRole;
    if (control.onWatch) return control.role == R::digitalCrown;
    return control.role == R::side || control.role == R::top || control.role == R::power;
}

// What a click sends to the device. Three roles share mute, three share lock and three share home.
// A role with no value still moves and lights up if it is clickable, but releasePress sends
// nothing for it.
std::optional<HardwareButton> overlayHardwareButton(DeviceModel::ButtonRole role) {
    using R = DeviceModel::ButtonRole;
    switch (role) {
        case R::action:
        case R::ringSwitch:
        case R::alertSlider: return HardwareButton::mute;
        case R::volumeUp: return HardwareButton::volumeUp;
        case R::volumeDown: return HardwareButton::volumeDown;
        case R::side:
        case R::top:
        case R::power: return HardwareButton::lock;
        case R::home:
        case R::digitalCrown:
        case R::crown: return HardwareButton::home;
        case R::cameraControl:
        case R::essentialKey:
        case R::stand: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

DeviceFrameOverlay::ButtonActions DeviceFrameOverlay::ButtonActions::through(
    const std::shared_ptr<DeviceSession>& session) {
    // The actions hold the session weakly, so keeping them in an overlay doesn't keep the session
    // alive. Each call locks it for its own duration and does nothing once the session is gone.
    std::weak_ptr<DeviceSession> weak = session;
    ButtonActions actions;
    actions.press = [weak](HardwareButton button, const std::string& action) {
        auto session = weak.lock();
        if (!session) return;
        session->clearActionWarning();
        const std::string feature(rawValue(AnalyticsFeature::sideButton));
        if (session->featureUsed) session->featureUsed(feature);
        // The button is captured by value because the block may run after this call has returned.
        session->perform(action, feature, session->engine, [button](DeviceEngine& engine) { engine.press(button); });
    };
    actions.startAssistant = [weak] {
        auto session = weak.lock();
        if (!session) return;
        const std::string action = Localization::lookup(
            session->device().get().isAndroid() ? "start the assistant" : "start Siri");
        session->clearActionWarning();
        const std::string feature(rawValue(AnalyticsFeature::siri));
        if (session->featureUsed) session->featureUsed(feature);
        session->perform(action, feature, session->engine,
                         [](DeviceEngine& engine) { engine.press(HardwareButton::siri); });
    };
    return actions;
}

// One queue for all overlays, made at the first call.
DispatchQueue& DeviceFrameOverlay::renderQueue() {
    // Never destroyed: a render may still be running at exit.
    static auto* queue = new DispatchQueue("com.vantorel.tolvane.device-frame");
    return *queue;
}

DeviceFrameOverlay::DeviceFrameOverlay(QWidget* host) : QObject(host), host_(host) {
    holdTimer_ = new QTimer(this);
    holdTimer_->setSingleShot(true);
    // QTimer counts in whole milliseconds, so the seconds are multiplied by 1000 and any fraction
    // is cut.
    holdTimer_->setInterval(static_cast<int>(holdSeconds * 1000));
    connect(holdTimer_, &QTimer::timeout, this, [this] { fireHold(); });
}

DeviceFrameOverlay::~DeviceFrameOverlay() = default;

// Changes no state, so a caller can plan a layout ahead and hand its request to prepare. update
// takes the prepared images only if its own plan gives an equal request, so both need the same
// arguments.
std::optional<DeviceFrameOverlay::Plan> DeviceFrameOverlay::plan(const DeviceFrame& frame,
                                                               std::optional<double> ptPerMM,
                                                               std::optional<double> maxPtPerMM, Rect bounds,
                                                               double scale) const {
    return DeviceFrameLayout::plan(frame, ptPerMM, maxPtPerMM, bounds, scale, tileOverlap);
}

// Returns where the live picture goes, or none when no plan fits the bounds. Order matters:
// prepared images are claimed first, then a change of frame resets the old state, then the new
// rectangles are stored, and only then are images applied or requested, since apply sizes its
// slots by the tiles and buttons set here.
std::optional<Rect> DeviceFrameOverlay::update(const DeviceFrame& frame, std::optional<double> ptPerMM,
                                               std::optional<double> maxPtPerMM, Rect bounds, double scale) {
    const auto plan = this->plan(frame, ptPerMM, maxPtPerMM, bounds, scale);
    std::optional<Prepared> taken;
    // Prepared images are used only for exactly this request, and left alone when it is already on
    // show.
    if (plan && prepared_ && prepared_->request == plan->request && !(shown_ && *shown_ == plan->request)) {
        taken = std::move(prepared_);
        // Moving out of an optional leaves it engaged with an emptied value, so it has to be reset
        // as well.
        prepared_.reset();
    }
    if (!frame_ || !(*frame_ == frame)) {
        frame_ = frame;
        // Makes a render still running for the old frame stale: apply compares this number with
        // the one the render started with.
        ++generation_;
        shown_.reset();
        // Must come before syncButtons: this starts the spring back of the pressed button, and
        // syncButtons then stops it and puts the button at rest.
        releasePressedButton();
        if (!taken) {
            isReady_ = false;
            for (auto& tile : tiles_) tile = QImage();
        }
        syncButtons(frame.buttons.size());
    }
    if (!plan) {
        // Without a placement both paint methods return at once.
        placement_.reset();
        return std::nullopt;
    }
    placement_ = Placement{frame, plan->ptPerMM, plan->center, scale};
    // Resizing keeps the images already there, so at a new size the old art is drawn stretched
    // into the new rectangles until its own render arrives.
    tiles_.resize(plan->tileRects.size());
    tileRects_ = plan->tileRects;
    buttonRects_ = plan->buttonRects;
    controls_ = plan->controls;
    shadowBody_ = plan->shadowBody;
    shadowRadius_ = plan->shadowRadius;
    if (taken)
        apply(taken->request, generation_, std::move(taken->images));
    else
        request(plan->request);
    return plan->screen;
}

// Puts the buttons at rest, without images, for a new frame. Motions are children of the overlay,
// so those of dropped buttons are deleted before the list shrinks, or they would stay until the
// overlay goes: from 5 buttons to 3, motions 3 and 4 are deleted. The others are kept and
// moveButton uses them again.
void DeviceFrameOverlay::syncButtons(std::size_t count) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (!buttons_[i].motion) continue;
        buttons_[i].motion->stop();
        if (i >= count) delete buttons_[i].motion;
    }
    buttons_.resize(count);
    for (auto& button : buttons_) {
        button.image = QImage();
        button.offset = {};
        button.shownAt = {};
    }
}

// Queues a render unless the same one is already shown, waiting or running for the current frame.
void DeviceFrameOverlay::request(const Request& request) {
    if (shown_ && *shown_ == request) return;
    if (pending_ && *pending_ == request) return;
    // A render of the same request for an older frame comes back stale.
    if (rendering_ && *rendering_ == request && renderingGeneration_ == generation_) return;
    // Only one request waits. A newer one replaces it, so sizes passed through on the way to the
    // last are not rendered.
    pending_ = request;
    lastRequest_ = std::chrono::steady_clock::now();
    // A run of requests still coming holds the one waiting back further.
    if (settleTimer_ && settleTimer_->isActive()) settleTimer_->start();
    // The running render's completion looks at pending_ and carries on from there.
    if (rendering_) return;
    // This frame's art is already up at another size and can be stretched, so the render waits for
    // the sizes to settle. A frame with nothing to show yet skips the wait and starts at once.
    if (rendersSettledSizes && isReady_ && shown_ && shown_->frame == request.frame) {
        settleTimer()->start();
        return;
    }
    startNextRender();
}

// Called when a render has come back and another request is waiting. If the last request is
// younger than renderSettle, the settle timer starts with its full interval from now; otherwise
// the render begins here.
void DeviceFrameOverlay::startWhenSettled() {
    // Requests that came while a render ran (a zoom on its way, a window
    // being resized) wait until they stop coming: meanwhile the art shown
    // is stretched to the new size, and the renderer isn't kept busy with
    // sizes gone before their art is done.
    if (lastRequest_ && std::chrono::steady_clock::now() - *lastRequest_ < renderSettle) {
        settleTimer()->start();
        return;
    }
    startNextRender();
}

// True during a run of size steps. The paint methods then choose fast, rougher drawing.
bool DeviceFrameOverlay::isStepping() const {
    return rendersSettledSizes && settleTimer_ && settleTimer_->isActive();
}

// Restarts the settle timer, so steps that bring no new request still keep painting on the fast
// path and hold back a waiting render.
void DeviceFrameOverlay::noteStep() {
    if (rendersSettledSizes) settleTimer()->start();
}

// Wider than isStepping: it stays true after the timer has run out, for as long as a request waits
// or a render is running. The shadow picture is stretched instead of redrawn during that time.
bool DeviceFrameOverlay::isSettling() const {
    return (settleTimer_ && settleTimer_->isActive()) || pending_.has_value() || rendering_.has_value();
}

// Made at first use. Code that only asks whether it is running tests settleTimer_ itself, so that
// asking doesn't create it.
QTimer* DeviceFrameOverlay::settleTimer() {
    if (!settleTimer_) {
        settleTimer_ = new QTimer(this);
        settleTimer_->setSingleShot(true);
        settleTimer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(renderSettle));
        connect(settleTimer_, &QTimer::timeout, this, [this] {
            // A single-shot QTimer is already inactive when its timeout is emitted, so the
            // activity check in startNextRender lets this call through. If a render is running,
            // its completion starts the waiting one.
            if (!rendering_) startNextRender();
            // The steps' fast paints are made again in full; a render
            // started here has the view painted once its art is in.
            if (!rendering_ && host_) host_->update();
        });
    }
    return settleTimer_;
}

// Moves the waiting request to the render queue. Callers make sure no render is running:
// rendering_ has room for one.
void DeviceFrameOverlay::startNextRender() {
    if (!pending_) return;
    // Still within a run of requests: the settle timer starts it.
    if (settleTimer_ && settleTimer_->isActive()) return;
    rendering_ = std::move(pending_);
    pending_.reset();
    // Kept beside rendering_ so that request can tell a running render for the current frame from
    // one whose result will be dropped.
    renderingGeneration_ = generation_;
    QPointer<QObject> self(this);
    // The worker gets its own copies of the request and generation and touches no member; all
    // members are changed back on the main thread.
    renderQueue().async([self, request = *rendering_, generation = generation_] {
        auto images = overlayRender(request);
        onMainThread(self, [self, request, generation, images = std::move(images)]() mutable {
            auto* overlay = static_cast<DeviceFrameOverlay*>(self.data());
            // Cleared before apply, whose callbacks may ask for another layout: with this still
            // set, that request would be held behind a render that is already done.
            overlay->rendering_.reset();
            overlay->apply(request, generation, std::move(images));
            if (overlay->pending_) overlay->startWhenSettled();
        });
    });
}

// Takes a finished render into the tiles and buttons. It is used both for renders from the queue
// and for prepared images, which update passes with the current generation.
void DeviceFrameOverlay::apply(const Request& request, std::uint64_t generation, std::vector<QImage> images) {
    // A failed render leaves the art on show and shown_ as they were, so the same request can be
    // made again. onRender is told only when the renderer isn't available at all.
    if (images.empty()) {
        if (!DeviceFrameRenderer::shared().isAvailable() && onRender) onRender();
        return;
    }
    if (generation != generation_ || !frame_ || !(request.frame == *frame_)) return;
    // Slots hold the tiles first, then the buttons: with 4 tiles and 3 buttons there are 7, and
    // button 2 has slot 6.
    std::vector<std::optional<QImage>> byTarget(tiles_.size() + buttons_.size());
    for (std::size_t i = 0; i < request.jobs.size(); ++i) {
        const std::size_t target = request.jobs[i].target;
        // The tile count may have changed since the render was asked for, so a target can lie past
        // the end.
        if (target >= byTarget.size()) continue;
        if (i < images.size() && !images[i].isNull())
            byTarget[target] = images[i];
        else
            byTarget[target].reset();
    }
    const std::size_t bodyJobs = request.bodyJobCount();
    // Tiles are replaced only as a full set. If the counts differ, the ones on show stay.
    if (bodyJobs > 0 && bodyJobs == tiles_.size())
        for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i] = byTarget[i].value_or(QImage());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const std::size_t target = bodyJobs + i;
        buttons_[i].image = target < byTarget.size() ? byTarget[target].value_or(QImage()) : QImage();
    }
    // From here on, request skips an equal request and measures later ones against this frame.
    shown_ = request;
    if (host_) host_->update();
    // onRender runs for the first art since isReady_ was last cleared, while onImages runs for
    // each render applied. The flag is set first so that the callback already sees it.
    if (!isReady_) {
        isReady_ = true;
        if (onRender) onRender();
    }
    if (onImages) onImages();
}

// Renders ahead of a layout without showing anything; a later update with an equal request takes
// the images. One result is kept, a newer one replacing it. `then` runs on the main thread even if
// the render failed or the overlay is gone.
void DeviceFrameOverlay::prepare(Request request, std::function<void()> then) {
    QPointer<QObject> self(this);
    renderQueue().async([self, request = std::move(request), then = std::move(then)]() mutable {
        auto images = overlayRender(request);
        MainQueue::post([self, request = std::move(request), images = std::move(images), then = std::move(then)] {
            if (self && !images.empty())
                static_cast<DeviceFrameOverlay*>(self.data())->prepared_ = Prepared{request, images};
            if (then) then();
        });
    });
}

void DeviceFrameOverlay::setHidden(bool hidden) {
    hidden_ = hidden;
    if (hidden) {
        highlighted_.reset();
        outlined_.reset();
        // stop() on an unfinished animation doesn't emit finished, so the outline and its opacity
        // are reset by hand here.
        if (outlineFade_) outlineFade_->stop();
        outlineOpacity_ = 0;
        // With no controls, controlIndex finds nothing, so a hidden frame takes no clicks. The
        // list is filled again by the next update that gets a plan, not by showing the frame.
        controls_.clear();
        releasePressedButton();
    }
    if (host_) host_->update();
}

// ---- Painting

void DeviceFrameOverlay::paintBehindScreen(QPainter& painter, std::optional<Vector> shadowOffset,
                                           std::optional<Rect> covered) const {
    if (hidden_ || !placement_) return;
    // The picture is drawn around the part the caller covers: most of the
    // body lies under the live picture, and blending the shadow's picture
    // there (stretched, while a zoom goes on) is most of its cost. Only
    // where a plain clip stays cheap: not while the device turns.
    std::optional<QRect> hole;
    if (covered && painter.transform().type() <= QTransform::TxScale) {
        const QRectF r = overlayRect(*covered);
        // Rounded inward, so that no partly covered edge is left out of the drawing. QRect corners
        // are inclusive, hence the -1: left 10.3 and right 99.7 give 11 to 98, a width of 88.
        const QRect inside(QPoint(int(std::ceil(r.left())), int(std::ceil(r.top()))),
                           QPoint(int(std::floor(r.right())) - 1, int(std::floor(r.bottom())) - 1));
        if (inside.width() > 0 && inside.height() > 0) hole = inside;
    }
    // `area`: where `draw` paints. During a run of steps the ring around the
    // hole is clipped as its four sides, one rectangle at a time: Qt keeps
    // an unsmoothed, stretched picture under a rectangle clip on its fast
    // path, where a region clip sends it through its span functions.
    const auto drawAround = [&](const QRectF& area, const auto& draw) {
        if (!hole || !area.intersects(QRectF(*hole))) {
            draw();
            return;
        }
        const QRect whole = area.toAlignedRect();
        if (!isStepping()) {
            painter.save();
            painter.setClipRegion(QRegion(whole).subtracted(QRegion(*hole)), Qt::IntersectClip);
            draw();
            painter.restore();
            return;
        }
        // Not empty, since the area is known to meet the hole at this point.
        const QRect inner = whole & *hole;
        // The four sides must not overlap, or the translucent shadow would be blended twice. Top
        // and bottom take the full width, left and right only the hole's height: a 100 × 200 area
        // with an 80 × 160 hole at (10, 20) gives rows 0–19 and 180–199, and for rows 20–179
        // columns 0–9 and 90–99.
        for (const QRect& side :
             {QRect(QPoint(whole.left(), whole.top()), QPoint(whole.right(), inner.top() - 1)),
              QRect(QPoint(whole.left(), inner.bottom() + 1), QPoint(whole.right(), whole.bottom())),
              QRect(QPoint(whole.left(), inner.top()), QPoint(inner.left() - 1, inner.bottom())),
              QRect(QPoint(inner.right() + 1, inner.top()), QPoint(whole.right(), inner.bottom()))}) {
            // A side is empty where the hole reaches the area's edge.
            if (side.isEmpty()) continue;
            painter.save();
            painter.setClipRect(side, Qt::IntersectClip);
            draw();
            painter.restore();
        }
    };
    const QRectF body = overlayRect(shadowBody_);
    const Vector offset = shadowOffset ? *shadowOffset : Vector{0, shadowDrop};
    // Has to equal the blur in drawShadowAndBody. If it were smaller, the picture would cut off
    // the outer rings.
    constexpr double blur = 22;
    // The picture covers the body and its shadow, from a whole pixel of the
    // view, with the body's fraction of a pixel drawn into it.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF reach =
        body.united(body.translated(offset.dx, offset.dy)).adjusted(-blur - 2, -blur - 2, blur + 2, blur + 2);
    // Rounded down to a device pixel so that the picture is drawn without resampling: at scale 2,
    // a left edge of 10.3 becomes 20 / 2 = 10, and the remaining 0.3 goes into `local`.
    const QPointF at(std::floor(reach.left() * scale) / scale, std::floor(reach.top() * scale) / scale);
    const QRectF local = body.translated(-at);
    const std::vector<double> key{local.x(),
                                  local.y(),
                                  local.width(),
                                  local.height(),
                                  shadowRadius_,
                                  offset.dx,
                                  offset.dy,
                                  scale,
                                  isReady_ ? 1.0 : 0.0,
                                  frame_ && !isReady_ ? double(frame_->frontColor) : 0.0,
                                  frame_ && !isReady_ ? double(frame_->bandColor) : 0.0};
    if (!shadowPicture_.image.isNull() && shadowPicture_.key != key && isSettling()) {
        // While a run of layouts goes on (a zoom), the last picture is
        // stretched to the body's new place, as the art is.
        const QRectF was(shadowPicture_.at,
                         QSizeF(shadowPicture_.image.size()) / shadowPicture_.image.devicePixelRatio());
        // The key holds the body relative to the picture, so adding the picture's place gives the
        // old body in view coordinates.
        const QRectF wasBody(QPointF(shadowPicture_.key[0], shadowPicture_.key[1]) + shadowPicture_.at,
                             QSizeF(shadowPicture_.key[2], shadowPicture_.key[3]));
        // The lower limit of 1 keeps an empty old body from causing a division by zero.
        const double kx = body.width() / std::max(1.0, wasBody.width());
        const double ky = body.height() / std::max(1.0, wasBody.height());
        // Scales the margin around the body along with it. If the body grows from 200 to 300
        // points, kx is 1.5, a margin of 24 becomes 36, and the picture goes from 248 to 372 wide.
        // The stored picture and key stay as they are, so a fresh one is drawn once the layouts
        // settle.
        const QRectF to(body.left() - (wasBody.left() - was.left()) * kx,
                        body.top() - (wasBody.top() - was.top()) * ky, was.width() * kx, was.height() * ky);
        drawAround(to, [&] { painter.drawImage(to, shadowPicture_.image); });
        return;
    }
    if (shadowPicture_.key != key || shadowPicture_.image.isNull()) {
        const QSize pixels(int(std::ceil((reach.right() - at.x()) * scale)),
                           int(std::ceil((reach.bottom() - at.y()) * scale)));
        // At least one pixel each way, because QPainter can't paint on a null image.
        QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        // Lets drawShadowAndBody work in points while the image has full device resolution.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter draw(&image);
        drawShadowAndBody(draw, local, offset);
        draw.end();
        shadowPicture_ = ShadowPicture{std::move(image), at, key};
    }
    // A cached picture may be wanted at a new place with the same key, so the place is updated
    // apart from the image.
    shadowPicture_.at = at;
    drawAround(QRectF(at, QSizeF(shadowPicture_.image.size()) / shadowPicture_.image.devicePixelRatio()),
               [&] { painter.drawImage(at, shadowPicture_.image); });
}

// Draws the picture that paintBehindScreen caches. Whatever this comes to depend on must also go
// into the key there, or an outdated picture will be shown.
void DeviceFrameOverlay::drawShadowAndBody(QPainter& painter, QRectF body, Vector offset) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow below the body: rings of falling strength out to the
    // blur radius.
    constexpr int rings = 11;
    constexpr double blur = 22;
    // Each ring reaches 2 points further than the one inside it and has alpha 7 (0.32 × 255 / 11,
    // cut to a whole number). They add up: all 11 overlap under the body's shadow, for about a
    // quarter black, and only one is left at the outer edge.
    for (int i = rings; i >= 1; --i) {
        const double grow = blur * i / rings;
        QPainterPath ring;
        ring.addRoundedRect(body.adjusted(-grow, -grow, grow, grow).translated(offset.dx, offset.dy),
                            shadowRadius_ + grow, shadowRadius_ + grow);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(0.32 * 255 / rings)));
        painter.drawPath(ring);
    }
    QPainterPath shape;
    shape.addRoundedRect(body, shadowRadius_, shadowRadius_);
    if (isReady_) {
        painter.setBrush(Qt::black);
        painter.drawPath(shape);
    } else if (frame_) {
        // The stand-in until the frame's images are in: the body's shape in
        // its glass colour, edged in its band colour.
        painter.setBrush(overlayRGB(frame_->frontColor));
        painter.setPen(QPen(overlayRGB(frame_->bandColor), 2));
        painter.drawPath(shape);
    }
}

void DeviceFrameOverlay::paintOverScreen(QPainter& painter) const {
    if (hidden_ || !placement_) return;
    painter.save();
    // Stretched through a run of steps, the art is sampled the fast way; the
    // art rendered once the run ends is drawn at its own size.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !isStepping());
    // Buttons are painted before the tiles so that a pressed one slides in under the body. shownAt
    // is the animated position, not the one being moved to.
    for (std::size_t i = 0; i < buttons_.size() && i < buttonRects_.size(); ++i) {
        if (buttons_[i].image.isNull()) continue;
        const Vector at = buttons_[i].shownAt;
        painter.drawImage(overlayRect(buttonRects_[i]).translated(at.dx, at.dy), buttons_[i].image);
    }
    const auto outline = [&](bool round) {
        // A new layout may have replaced the controls since the outline was set, so the index is
        // checked on each paint.
        if (!outlined_ || outlined_->index >= controls_.size() || outlineOpacity_ <= 0) return;
        const Control& control = controls_[outlined_->index];
        if (control.isRound != round) return;
        QColor accent = Theme::color(Theme::Color::accent);
        const QRectF r = overlayRect(control.rect).adjusted(-1.5, -1.5, 1.5, 1.5);
        painter.setRenderHint(QPainter::Antialiasing);
        accent.setAlphaF(outlineOpacity_);
        painter.setPen(QPen(accent, 1.5));
        // The fill follows the fade too: half faded in, a pressed control has alpha 0.15 and a
        // hovered one 0.06.
        accent.setAlphaF((outlined_->pressed ? 0.3 : 0.12) * outlineOpacity_);
        painter.setBrush(accent);
        if (round) {
            painter.drawEllipse(r);
        } else {
            // Half the shorter side gives fully rounded ends.
            const double radius = std::min(r.width(), r.height()) / 2;
            painter.drawRoundedRect(r, radius, radius);
        }
    };
    // Side buttons' outlines lie under the body, a Home button's over it.
    outline(false);
    for (std::size_t i = 0; i < tiles_.size() && i < tileRects_.size(); ++i)
        if (!tiles_[i].isNull()) painter.drawImage(overlayRect(tileRects_[i]), tiles_[i]);
    outline(true);
    painter.restore();
}

// ---- Buttons

std::optional<std::size_t> DeviceFrameOverlay::controlIndex(Point point) const {
    return DeviceFrameLayout::controlIndex(controls_, point);
}

// Returns whether the point is on a digital crown, not whether anything turned: a zero delta there
// also counts as handled, but isn't passed on.
bool DeviceFrameOverlay::turnCrown(Point point, double delta) {
    const auto index = controlIndex(point);
    if (!index || controls_[*index].role != DeviceModel::ButtonRole::digitalCrown) return false;
    if (delta == 0) return true;
    if (onCrownTurn) onCrownTurn(delta);
    return true;
}

// Keeps two records: highlighted_ is what is lit now, while outlined_ is what gets painted and
// outlasts it until the fade-out ends.
void DeviceFrameOverlay::highlight(std::optional<std::size_t> index, bool pressed) {
    if (!index || *index >= controls_.size())
        highlighted_.reset();
    else
        highlighted_ = Highlight{*index, pressed};
    // A new outline shows at once where it is and fades in; a hidden one
    // fades out where it was.
    if (highlighted_) outlined_ = highlighted_;
    const double target = highlighted_ ? 1 : 0;
    // Stopped before a new fade starts, so that two don't write the opacity in turn. A stopped
    // fade doesn't emit finished, so an interrupted fade-out can't clear the outline just set.
    if (outlineFade_) outlineFade_->stop();
    if (outlineOpacity_ != target) {
        auto* fade = new QVariantAnimation(this);
        fade->setObjectName(QStringLiteral("outline"));
        fade->setDuration(120);
        // Starts from the present opacity, so turning round halfway doesn't jump.
        fade->setStartValue(outlineOpacity_);
        fade->setEndValue(target);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            outlineOpacity_ = value.toDouble();
            if (host_) host_->update();
        });
        connect(fade, &QVariantAnimation::finished, this, [this, target] {
            outlineOpacity_ = target;
            if (target == 0) outlined_.reset();
            if (host_) host_->update();
        });
        outlineFade_ = fade;
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Needed even when no fade starts: going from hovered to pressed changes the fill at the same
    // opacity.
    if (host_) host_->update();
}

// Lists the art in slot order, tiles before buttons, which is the reverse of how paintOverScreen
// stacks it. Button rectangles include the motion under way, and slots without an image are listed
// too, marked as such.
std::vector<DeviceFrameOverlay::ArtLayer> DeviceFrameOverlay::artLayers() const {
    std::vector<ArtLayer> layers;
    layers.reserve(tiles_.size() + buttons_.size());
    for (std::size_t i = 0; i < tiles_.size() && i < tileRects_.size(); ++i)
        layers.push_back({tiles_[i], tileRects_[i], tiles_[i].isNull()});
    for (std::size_t i = 0; i < buttons_.size() && i < buttonRects_.size(); ++i) {
        const Vector at = buttons_[i].shownAt;
        layers.push_back({buttons_[i].image, buttonRects_[i].offsetBy(at.dx, at.dy), buttons_[i].image.isNull()});
    }
    return layers;
}

// Where the button is heading, not where the animation has it now; zero for an index out of range.
Vector DeviceFrameOverlay::buttonOffset(std::size_t index) const {
    return index < buttons_.size() ? buttons_[index].offset : Vector{};
}

// Needs a valid index; both callers check it. The offset is set at once, while shownAt follows
// through the animation.
void DeviceFrameOverlay::moveButton(std::size_t index, Vector to, bool pressed) {
    Button& button = buttons_[index];
    button.offset = to;
    if (!button.motion) {
        button.motion = new QVariantAnimation(this);
        // Captures the index instead of a reference, because syncButtons may resize the list and
        // leave a reference dangling.
        connect(button.motion, &QVariantAnimation::valueChanged, this, [this, index](const QVariant& value) {
            if (index >= buttons_.size()) return;
            const QPointF p = value.toPointF();
            buttons_[index].shownAt = {p.x(), p.y()};
            if (host_) host_->update();
        });
    }
    button.motion->stop();
    // Starts from where the button is seen now, so a release in the middle of a push goes back
    // without a jump.
    button.motion->setStartValue(QPointF(button.shownAt.dx, button.shownAt.dy));
    button.motion->setEndValue(QPointF(to.dx, to.dy));
    // Pushed in quickly; let go, it springs back past its rest and settles.
    button.motion->setDuration(pressed ? 80 : 320);
    button.motion->setEasingCurve(pressed ? QEasingCurve::OutCubic : QEasingCurve::OutBack);
    button.motion->start();
}

// Does nothing when no button is in, so callers needn't check first.
void DeviceFrameOverlay::releasePressedButton() {
    if (!pressedButton_) return;
    const std::size_t index = *pressedButton_;
    pressedButton_.reset();
    if (index < buttons_.size()) moveButton(index, {}, false);
}

// Only moves the picture of a button; nothing is sent to the device. The previous button is let go
// first, so at most one is in. A control without a button image stays still and shows just its
// outline.
void DeviceFrameOverlay::press(std::optional<std::size_t> index) {
    releasePressedButton();
    if (!index || *index >= controls_.size()) return;
    const Control& control = controls_[*index];
    if (!control.layerIndex || *control.layerIndex >= buttons_.size()) return;
    // An index into buttons_, unlike pressedControl_, which is one into controls_.
    pressedButton_ = *control.layerIndex;
    moveButton(*control.layerIndex, DeviceFrameLayout::pressOffset(control), true);
}

// ---- The pointer

bool DeviceFrameOverlay::pressAt(Point point) {
    const auto index = controlIndex(point);
    // False tells the caller that the point is on no control.
    if (!index) return false;
    const Control& control = controls_[*index];
    // The click is taken but starts no press, so the release that follows sends nothing.
    if (!ButtonHintLayout::isClickable(control.role)) return true;
    pressedControl_ = index;
    pressedInside_ = true;
    holdFired_ = false;
    press(index);
    highlight(index, true);
    if (overlayStartsAssistant(control)) holdTimer_->start();
    return true;
}

// Runs when the hold time is up. Dragging off doesn't stop the timer: a pointer that is back
// inside by then still counts, while one outside gets nothing from this press's hold. Setting
// holdFired_ keeps releasePress from also sending the normal click.
void DeviceFrameOverlay::fireHold() {
    if (!pressedControl_ || !pressedInside_) return;
    holdFired_ = true;
    if (buttonActions.startAssistant) buttonActions.startAssistant();
}

// Acts only when the pointer crosses the edge of the pressed control's hit rectangle; no point
// counts as outside. It tests that rectangle instead of calling controlIndex, so a neighbour whose
// area overlaps can't take over the press.
void DeviceFrameOverlay::dragPressTo(std::optional<Point> point) {
    if (!pressedControl_ || *pressedControl_ >= controls_.size()) return;
    const bool inside = point && controls_[*pressedControl_].hitRect.contains(*point);
    if (inside == pressedInside_) return;
    pressedInside_ = inside;
    if (inside) {
        press(pressedControl_);
        highlight(pressedControl_, true);
    } else {
        releasePressedButton();
        // Dragged off, the control keeps its outline in the weaker, unpressed form, because coming
        // back resumes the press.
        highlight(pressedControl_, false);
    }
}

void DeviceFrameOverlay::releasePress() {
    if (!pressedControl_) return;
    holdTimer_->stop();
    // Copied before the press is cleared, so the state is already at rest when the action runs.
    const std::size_t index = *pressedControl_;
    pressedControl_.reset();
    releasePressedButton();
    // The outline goes back to the control under the pointer, or fades out if there is none.
    highlight(hoveredControl_, false);
    // Nothing is sent if the pointer was let go outside, the hold already fired, or a new layout
    // has dropped the control.
    if (!pressedInside_ || holdFired_ || index >= controls_.size()) return;
    const Control& control = controls_[index];
    if (const auto button = overlayHardwareButton(control.role); button && buttonActions.press)
        buttonActions.press(*button, DeviceModel::title(control.role));
}

// Ends a press without sending anything. Unlike releasePress, it also takes the outline off a
// hovered control.
void DeviceFrameOverlay::cancelPress() {
    if (!pressedControl_) return;
    holdTimer_->stop();
    pressedControl_.reset();
    pressedInside_ = false;
    releasePressedButton();
    highlight(std::nullopt, false);
}

void DeviceFrameOverlay::setHint(ButtonHintView* hint) {
    hint_ = hint;
}

void DeviceFrameOverlay::hoverAt(std::optional<Point> point) {
    std::optional<std::size_t> index;
    if (!point) {
        // Nothing was hovered, so there is no hint or cursor to undo.
        if (!hoveredControl_) return;
    } else {
        index = controlIndex(*point);
        // Moves within the same control stop here, so the hint isn't shown again and the fade
        // isn't restarted.
        if (index == hoveredControl_) return;
    }
    hoveredControl_ = index;
    highlight(index, false);
    if (!index) {
        hideHint();
        if (host_) host_->unsetCursor();
        return;
    }
    showHint(*index);
    if (host_) {
        if (ButtonHintLayout::isClickable(controls_[*index].role))
            host_->setCursor(Qt::PointingHandCursor);
        else
            host_->unsetCursor();
    }
}

// Needs a valid index; hoverAt passes one fresh from controlIndex.
void DeviceFrameOverlay::showHint(std::size_t index) {
    if (!hint_ || !host_) return;
    const Control& control = controls_[index];
    const bool clickable = ButtonHintLayout::isClickable(control.role);
    // A round control on the front face has no outward side, so its hint is given the downward
    // direction.
    const Vector outward = control.isRound ? Vector{0, 1} : control.outward;
    const QRect bounds = host_->rect();
    hint_->show(ButtonHintView::text(control.role, clickable, control.onWatch), control.rect, outward,
                Rect(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
}

void DeviceFrameOverlay::hideHint() {
    if (hint_) hint_->hide();
}

}  // namespace tolvane
