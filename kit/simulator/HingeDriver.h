#pragma once
// Drives a foldable simulator's hinge: a request to reach an angle becomes a
// stream of angles sent sixty times a second along the hinge spring until it
// settles, after which the owner confirms the result (which panel the
// simulator shows) and everyone waiting for the hinge is released. A new
// request while a motion runs retargets it; a small move that follows a
// dragged control is applied at once.
//
// Time comes from Clock::shared() (read when the driver is made), so a
// ManualClock drives the steps in tests.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Waiter.h"
#include "devices/FoldPosture.h"
#include "simulator/HingeSpring.h"

namespace tolvane {

class HingeDriver : public std::enable_shared_from_this<HingeDriver> {
public:
    // Sends one angle (degrees) to the simulator; throws when it can't.
    using Send = std::function<void(double angle)>;
    // Called once a motion settled, with its angle and a check that answers
    // whether that motion is still the current one; blocks until confirmed.
    using Settle = std::function<void(double angle, const std::function<bool()>& isCurrent)>;

    static std::shared_ptr<HingeDriver> make(double angle, Send send, Settle settle);
    ~HingeDriver();
    HingeDriver(const HingeDriver&) = delete;
    HingeDriver& operator=(const HingeDriver&) = delete;

    // Pulls the hinge toward `angle` (held within 0 … 180): at the swing
    // frequency when `swing`, else at the follow frequency, where a move of
    // at most HingeSpring::jump degrees is sent at once. Gives the move's
    // number (unchanged once stopped).
    std::int64_t move(double angle, bool swing);
    // Returns at once when no motion is in progress; otherwise when the
    // current motion settled and was confirmed, or the driver was reset or
    // stopped. Throws the send failure that ended the motion, or one kept
    // from a failure while nobody waited (once).
    void arrived();
    // True while not stopped and `move` is the latest request.
    bool isCurrent(std::int64_t move) const;
    // Parks the driver in a motion without a timer (while the fold tool
    // runs); waiters stay waiting.
    void hold();
    // Ends any motion at a known angle: the last sent one when
    // `keepingSent`, else `angle` (held within 0 … 180), which counts as
    // sent. Waiters are released.
    void reset(double angle, bool keepingSent);
    // For good: no more moves or steps; waiters are released.
    void stop();

    // Readings for the owner and tests.
    double sent() const;
    double target() const;
    HingeSpring spring() const;
    std::int64_t currentMove() const;
    bool isMoving() const;
    bool isAnimating() const;  // a timer is running
    std::size_t waiters() const;  // callers of arrived() waiting now

    static constexpr const char* queueLabel = "tolvane.simulator.hinge";

private:
    HingeDriver(double angle, Send send, Settle settle);

    void cancelTimer();  // under lock_
    std::vector<Waiter<bool>> takeWaiters();  // under lock_
    void deliverAtOnce();
    void step(std::uint64_t timer);
    void deliver(double angle, bool settled, std::int64_t move);
    void failed(std::exception_ptr error);

    mutable UnfairLock lock_;
    DispatchQueue queue_{queueLabel};
    const Send send_;
    const Settle settle_;
    const std::shared_ptr<Clock> clock_;

    HingeSpring spring_;
    double sent_ = 0;
    double target_ = 0;
    double frequency_ = HingeSpring::swing;
    DispatchWorkItem timer_;
    std::uint64_t timerNumber_ = 0;  // which timer runs; 0 when none
    std::uint64_t timersMade_ = 0;
    Clock::Instant tickedAt_{};
    std::int64_t move_ = 0;
    std::int64_t delivered_ = 0;
    bool moving_ = false;
    std::vector<Waiter<bool>> waiting_;
    std::exception_ptr failure_;
    bool stopped_ = false;
};

// Folds the simulator into `posture` without the hinge, with the fold tool
// run inside it ("-position=<posture>" "-wait", 40 s). Fails with
// "Couldn't fold the simulator: <why>".
void swapDisplays(FoldPosture posture, const std::string& udid);
void swapDisplays(FoldPosture posture, const std::string& udid, const std::string& developerFolder);

struct SimulatorTool;
// The fold tool: its source and entitlements.
const SimulatorTool& foldTool();

}  // namespace tolvane
