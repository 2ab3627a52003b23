/*
 * Sends crown turns one after another through a callback. queue() adds to a sum and starts
 * sendNext() if idle; each completion calls sendNext() again until the sum is 0. If -3 and -4
 * arrive during a turn, one turn of -7 follows; 5 and -5 cancel out.
 */
#include "mirror/CrownTurns.h"

#include <string>
#include <utility>

#include "logging/Log.h"

namespace tolvane {

CrownTurns::CrownTurns(Send send) : send_(std::move(send)), self_(std::make_shared<CrownTurns*>(this)) {}

CrownTurns::~CrownTurns() = default;

void CrownTurns::queue(double amount) {
    pending_ += amount;
    if (turning_ || !send_) return;
    turning_ = true;
    sendNext();
}

void CrownTurns::sendNext() {
    // A pending amount that is not a number is not 0 either: it is sent.
    if (!(pending_ != 0)) {
        turning_ = false;
        return;
    }
    const double amount = pending_;
    // Cleared before sending, so amounts queued meanwhile count towards the next turn.
    pending_ = 0;
    std::weak_ptr<CrownTurns*> self = self_;
    send_(amount, [self](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                Log::info(std::string("crown: ") + failure.what());
            } catch (...) {
                Log::info("crown: unknown error");
            }
        }
        if (auto held = self.lock()) (*held)->sendNext();
    });
}

}  // namespace tolvane
