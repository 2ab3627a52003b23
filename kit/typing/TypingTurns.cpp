#include "typing/TypingTurns.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tolvane {

// A signal its owner fires once, when its body has finished.
struct TypingTurns::Turn {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    void end() {
        {
            std::lock_guard guard(mutex);
            done = true;
        }
        ended.notify_all();
    }
    void wait() {
        std::unique_lock guard(mutex);
        ended.wait(guard, [this] { return done; });
    }
};

TypingTurns& TypingTurns::shared() {
    static TypingTurns turns;
    return turns;
}

void TypingTurns::inTurn(const std::string& udid, const std::function<void()>& body) {
    auto turn = std::make_shared<Turn>();
    std::shared_ptr<Turn> previous;
    lock_.around([&] {
        auto& line = lines_[udid];
        previous = std::exchange(line.last, turn);
        ++line.callers;
    });
    if (previous) previous->wait();
    // Ends the turn on both paths, then lets the device's entry go once no
    // later caller is in line (the last caller's turn is then this one).
    struct Release {
        TypingTurns& turns;
        const std::string& udid;
        Turn& turn;
        ~Release() {
            turn.end();
            turns.lock_.around([&] {
                auto it = turns.lines_.find(udid);
                if (it != turns.lines_.end() && --it->second.callers == 0) turns.lines_.erase(it);
            });
        }
    } release{*this, udid, *turn};
    body();
}

std::size_t TypingTurns::callers(const std::string& udid) {
    return lock_.around([&] {
        auto it = lines_.find(udid);
        return it == lines_.end() ? std::size_t(0) : it->second.callers;
    });
}

}  // namespace tolvane
