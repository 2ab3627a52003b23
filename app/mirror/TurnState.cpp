#include "mirror/TurnState.h"

#include <utility>

namespace tolvane {

TurnState::TurnState(Now now, After after)
    : now_(std::move(now)), after_(std::move(after)), self_(std::make_shared<TurnState*>(this)) {}

TurnState::~TurnState() = default;

std::optional<Uuid> TurnState::start(const Start& start) {
    if (turn_ || !start.from) return std::nullopt;
    const int step = TurnMotion::step(*start.from, start.to, start.clockwise);
    turn_ = Turn{Uuid::random(), start.to, false, false};
    const Uuid id = turn_->id;
    std::weak_ptr<TurnState*> self = self_;

    const bool moves = step != 0 && start.newScreen.width() > 0 && !start.newScreen.isNull() && !start.reducesMotion;
    if (!moves) {
        after_(0, [self, id] {
            if (auto held = self.lock()) (*held)->markTurned(id);
        });
        return id;
    }
    motion_ = TurnMotion::make(step, start.center,
                               start.ends.value_or(TurnMotion::screens(start.screen, start.newScreen, start.body)),
                               start.fitArea);
    startedAt_ = now_();
    // Should the motion's end never be told (it was stopped), the turn
    // settles anyway.
    after_(motion_->seconds + safetyMargin, [self, id] {
        auto held = self.lock();
        if (held && (*held)->turn_ && (*held)->turn_->id == id) (*held)->settle();
    });
    return id;
}

void TurnState::markRendered(std::optional<Uuid> id) {
    mark(id, &Turn::rendered);
}

void TurnState::markTurned(std::optional<Uuid> id) {
    mark(id, &Turn::turned);
}

void TurnState::mark(std::optional<Uuid> id, bool Turn::*flag) {
    if (!turn_ || !id || turn_->id != *id) return;
    (*turn_).*flag = true;
    if (turn_->rendered && turn_->turned) settle();
}

void TurnState::settle() {
    if (!turn_) return;
    const std::int64_t to = turn_->to;
    turn_.reset();
    motion_.reset();
    if (onSettle) onSettle(to);
}

double TurnState::elapsed() const {
    return motion_ ? now_() - startedAt_ : 0;
}

std::optional<TurnMotion::Transform> TurnState::transform() const {
    if (!motion_) return std::nullopt;
    return motion_->at(elapsed());
}

Vector TurnState::shadowOffset(Vector offset) const {
    return motion_ ? motion_->shadowOffset(offset, elapsed()) : offset;
}

}  // namespace tolvane
