#include "mirror/ScreenTurn.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cmath>
#include <utility>

#include "mirror/DeviceFrameOverlay.h"
#include "mirror/MirrorDocument.h"

namespace tolvane {

namespace {

double turnClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Rect ScreenTurn::targetArea(Rect bounds, std::optional<Size> fitting, Host host, Size visible) {
    if (!fitting) return bounds;
    switch (host) {
    case Host::tile: return Rect(Point{0, 0}, *fitting);
    case Host::scrollView: return Rect(Point{0, 0}, MirrorDocument::size(fitting, visible));
    case Host::none: break;
    }
    return bounds;
}

ScreenTurn::ScreenTurn(QWidget* view, DeviceFrameOverlay* overlay)
    : QObject(view),
      view_(view),
      overlay_(overlay),
      state_(turnClockSeconds, [this](double seconds, std::function<void()> work) {
          QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, this,
                             std::move(work));
      }) {
    state_.onSettle = [this](std::int64_t to) {
        if (animation_) {
            animation_->stop();
            animation_->deleteLater();
            animation_ = nullptr;
        }
        if (onSettle) onSettle(to);
        if (view_) view_->update();
    };
}

ScreenTurn::~ScreenTurn() = default;

void ScreenTurn::start(const Start& start) {
    if (state_.turning() || !start.from) return;
    if (overlay_) {
        overlay_->cancelPress();
        overlay_->hoverAt(std::nullopt);
        overlay_->highlight(std::nullopt, false);
    }

    // Where the screen lands, and whether the frame's art for it is at hand.
    Rect newScreen;
    bool rendered = true;
    std::optional<DeviceFrameLayout::Request> toRender;
    if (start.frame && overlay_) {
        const auto plan = overlay_->plan(start.frame->frame, start.frame->ptPerMM, start.frame->maxPtPerMM,
                                         start.area, start.frame->scale);
        if (plan) {
            newScreen = plan->screen;
            const bool shown = overlay_->shown() && *overlay_->shown() == plan->request;
            const bool prepared = overlay_->hasPrepared() && prepared_ && *prepared_ == plan->request;
            if (!shown && !prepared) {
                rendered = false;
                toRender = plan->request;
            }
        }
    } else {
        newScreen = start.unframedScreen;
    }
    if (!newScreen.isEmpty()) newScreen = newScreen.offsetBy(start.centring.dx, start.centring.dy);

    TurnState::Start turn;
    turn.from = start.from;
    turn.to = start.to;
    turn.clockwise = start.clockwise;
    turn.center = start.bounds.center();
    turn.screen = start.screen;
    turn.newScreen = newScreen;
    turn.body = start.body;
    if (!start.zoomed) turn.fitArea = start.area;
    if (start.stage) {
        TurnMotion::Ends ends;
        ends.body = start.stage->body;
        ends.shadowScale = TurnMotion::screenRatio(start.screen, newScreen);
        ends.endScale = start.stage->endScale.value_or(ends.shadowScale);
        ends.from = start.bounds.center();
        ends.to = Point{start.area.midX() + start.centring.dx, start.area.midY() + start.centring.dy};
        turn.ends = ends;
    }
    turn.reducesMotion = start.reducesMotion;
    const auto id = state_.start(turn);
    if (!id) return;
    center_ = turn.center;

    if (rendered) {
        state_.markRendered(id);
    } else {
        prepared_ = toRender;
        QPointer<ScreenTurn> self(this);
        overlay_->prepare(*toRender, [self, id] {
            if (self) self->markRendered(id);
        });
    }

    if (const auto& motion = state_.motion()) {
        auto* animation = new QVariantAnimation(this);
        animation->setObjectName(QStringLiteral("turn"));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(static_cast<int>(std::lround(motion->seconds * 1000)));
        QPointer<QWidget> view = view_;
        connect(animation, &QVariantAnimation::valueChanged, this, [view] {
            if (view) view->update();
        });
        connect(animation, &QVariantAnimation::finished, this, [this, id] { markTurned(id); });
        animation_ = animation;
        animation->start();
    }
}

void ScreenTurn::markRendered(std::optional<Uuid> id) {
    state_.markRendered(id);
}

void ScreenTurn::markTurned(std::optional<Uuid> id) {
    state_.markTurned(id);
}

void ScreenTurn::settle() {
    state_.settle();
}

QVariantAnimation* ScreenTurn::animation() const {
    return animation_.data();
}

std::optional<QTransform> ScreenTurn::transform() const {
    const auto t = state_.transform();
    if (!t) return std::nullopt;
    QTransform transform;
    transform.translate(center_.x + t->translation.dx, center_.y + t->translation.dy);
    transform.rotateRadians(t->angle);
    transform.scale(t->scale, t->scale);
    transform.translate(-center_.x, -center_.y);
    return transform;
}

}  // namespace tolvane
