#pragma once
// One rotation of a drawn device at a time: the turn from the orientation
// laid out now to a new one, which settles once the frame art of the new
// orientation is ready and the motion is over (in either order), or when
// its safety time (the motion's duration and 1 second) has passed. A turn
// with nothing to move (the same orientation, no new screen, motion
// reduced) plays no motion and counts as turned on the next pass of the
// main queue. Completions name their turn, and one that comes after its
// turn settled changes nothing. No widget here: ScreenTurn plays it.
//
//   TurnState state(now, after);
//   state.onSettle = [](std::int64_t to) { ... lay out at `to` ... };
//   auto id = state.start(start);
//   ... state.markRendered(id); state.markTurned(id);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/Uuid.h"
#include "mirror/TurnMotion.h"

namespace tolvane {

class TurnState {
  public:
    struct Turn {
        Uuid id;
        std::int64_t to = 0;  // the turns the layout draws after settling
        bool rendered = false;  // the frame for `to` is ready, or none is needed
        bool turned = false;    // the motion is over, or none was played
        bool operator==(const Turn&) const = default;
    };

    // What a turn starts from, as the view's layout measured it.
    struct Start {
        std::optional<std::int64_t> from;  // the turns laid out now; none: no turn
        std::int64_t to = 0;
        std::optional<bool> clockwise;     // for a half turn
        Point center;                      // of the view's bounds
        Rect screen;                       // where the screen is drawn now
        // Where it will be drawn after settling, as the view will then be
        // placed; empty when it can't be known (no motion then).
        Rect newScreen;
        Size body;                         // the drawn device's size now
        // Where the device is laid out after the turn; none with a zoom.
        std::optional<Rect> fitArea;
        // A foldable simulator's stage carries its own ends; else the
        // screens give them.
        std::optional<TurnMotion::Ends> ends;
        bool reducesMotion = false;
    };

    // Monotonic seconds; work to run once on the main thread after a time.
    using Now = std::function<double()>;
    using After = std::function<void(double seconds, std::function<void()> work)>;

    // The time after a motion's end at which a turn settles whatever came.
    static constexpr double safetyMargin = 1;

    TurnState(Now now, After after);
    ~TurnState();
    TurnState(const TurnState&) = delete;
    TurnState& operator=(const TurnState&) = delete;

    // Starts a turn and gives its id; none while another runs or when
    // nothing is laid out yet. With a motion, the owner plays it and calls
    // markTurned when it ends.
    std::optional<Uuid> start(const Start& start);
    void markRendered(std::optional<Uuid> id);
    void markTurned(std::optional<Uuid> id);
    // Ends the running turn at once.
    void settle();

    const std::optional<Turn>& turn() const { return turn_; }
    bool turning() const { return turn_.has_value(); }
    // The running turn's motion; none when it plays none.
    const std::optional<TurnMotion>& motion() const { return motion_; }
    // Seconds since the motion began.
    double elapsed() const;
    // What is drawn now: the device's transform and a shadow's offset
    // (none, or as given, when no motion plays).
    std::optional<TurnMotion::Transform> transform() const;
    Vector shadowOffset(Vector offset) const;

    // After a turn ends, with its new orientation.
    std::function<void(std::int64_t to)> onSettle;

  private:
    void mark(std::optional<Uuid> id, bool Turn::*flag);

    Now now_;
    After after_;
    std::optional<Turn> turn_;
    std::optional<TurnMotion> motion_;
    double startedAt_ = 0;
    // Outlives the state in its timers' work, which then does nothing.
    std::shared_ptr<TurnState*> self_;
};

}  // namespace tolvane
