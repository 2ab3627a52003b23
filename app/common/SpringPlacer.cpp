#include "common/SpringPlacer.h"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane {

namespace {

QRect between(const QRect& from, const QRect& to, double t) {
    const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QRect(
        QPoint(mix(from.left(), to.left()), mix(from.top(), to.top())),
        QSize(std::max(0, mix(from.width(), to.width())), std::max(0, mix(from.height(), to.height()))));
}

void setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

}  // namespace

SpringPlacer::SpringPlacer(QObject* parent, Spring spring) : QObject(parent), spring_(spring) {
    clock_.start();
    ticks_.setInterval(16);
    ticks_.setTimerType(Qt::PreciseTimer);
    connect(&ticks_, &QTimer::timeout, this, [this] { step(); });
}

// Fades run over the first part of the swing, without overshoot.
double SpringPlacer::fadeSeconds() const {
    return spring_.response * 0.6;
}

double SpringPlacer::now() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

SpringPlacer::Motion* SpringPlacer::motionOf(QWidget* widget) {
    auto found =
        std::find_if(motions_.begin(), motions_.end(), [&](const Motion& m) { return m.widget == widget; });
    return found == motions_.end() ? nullptr : &*found;
}

std::optional<QRect> SpringPlacer::target(QWidget* widget) const {
    for (const auto& motion : motions_)
        if (motion.widget == widget) return motion.to;
    if (!widget) return std::nullopt;
    return widget->geometry();
}

void SpringPlacer::place(QWidget* widget, const QRect& target, bool animated) {
    if (!widget) return;
    std::erase_if(shown_, [](const QPointer<QWidget>& w) { return !w; });
    const auto wasShown = std::find(shown_.begin(), shown_.end(), widget);
    const bool showedThere = wasShown != shown_.end();
    if (widget->isVisible() && !showedThere) shown_.emplace_back(widget);
    if (!widget->isVisible() && showedThere) shown_.erase(wasShown);
    auto entering = std::find_if(entering_.begin(), entering_.end(),
                                 [&](const Entering& e) { return e.widget == widget; });
    if (entering != entering_.end()) {
        const bool grows = entering->grows;
        entering_.erase(entering);
        QRect from = target;
        if (grows) {
            const QSize small = target.size() * 0.9;
            from = QRect(
                QPoint(target.center().x() - small.width() / 2, target.bottom() + 1 - small.height()), small);
        }
        widget->setGeometry(from);
        motions_.push_back(Motion{widget, from, target, now(), true});
        if (!ticks_.isActive()) ticks_.start();
        return;
    }
    Motion* motion = motionOf(widget);
    if (motion && motion->to == target) return;  // on its way there already
    const QRect shown = widget->geometry();
    if (!motion && (!animated || !showedThere || !widget->isVisible() || shown == target)) {
        widget->setGeometry(target);
        return;
    }
    if (!motion) {
        motions_.push_back(Motion{widget, shown, target, now(), false});
    } else {
        // Retargeted on its way: from where it shows, afresh.
        motion->from = shown;
        motion->to = target;
        motion->startedAt = now();
    }
    if (!ticks_.isActive()) ticks_.start();
}

void SpringPlacer::enter(QWidget* widget, bool grows) {
    if (!widget) return;
    std::erase_if(entering_, [&](const Entering& e) { return !e.widget || e.widget == widget; });
    entering_.push_back(Entering{widget, grows});
    setOpacity(widget, 0);
}

void SpringPlacer::retire(QWidget* widget) {
    if (!widget) return;
    std::erase_if(motions_, [&](const Motion& m) { return m.widget == widget; });
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setEnabled(false);
    Motion leaving{widget, widget->geometry(), widget->geometry(), now(), false};
    leaving.leaves = true;
    motions_.push_back(leaving);
    if (!ticks_.isActive()) ticks_.start();
}

void SpringPlacer::step() {
    const double at = now();
    const double settle = spring_.settleSeconds();
    for (auto& motion : motions_) {
        if (!motion.widget) continue;
        const double t = at - motion.startedAt;
        if (motion.leaves) {
            const double left = 1 - t / fadeSeconds();
            if (left <= 0) {
                motion.widget->hide();
                motion.widget->deleteLater();
                motion.widget = nullptr;
            } else {
                setOpacity(motion.widget, left);
            }
            continue;
        }
        if (t >= settle) {
            motion.widget->setGeometry(motion.to);
            if (motion.fades) setOpacity(motion.widget, 1);
            motion.widget = nullptr;
            continue;
        }
        motion.widget->setGeometry(between(motion.from, motion.to, spring_.progress(t)));
        if (motion.fades) setOpacity(motion.widget, std::min(1.0, t / fadeSeconds()));
    }
    std::erase_if(motions_, [](const Motion& m) { return !m.widget; });
    if (motions_.empty()) ticks_.stop();
}

}  // namespace tolvane
