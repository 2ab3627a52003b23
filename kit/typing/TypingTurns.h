#pragma once
// Turns for typing: two typings to one device (from the Mac, or two agents'
// texts on an Android phone) never interleave their keys. Each caller waits
// for the caller before it on the same device and runs when that one has
// finished; devices don't wait for each other.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/Lock.h"

namespace tolvane {

class TypingTurns {
public:
    // Made on first use; lives as long as the process.
    static TypingTurns& shared();

    TypingTurns() = default;
    TypingTurns(const TypingTurns&) = delete;
    TypingTurns& operator=(const TypingTurns&) = delete;

    // Runs the body in the device's turn, after every earlier caller for the
    // device, and passes on its failure. Waiting for the caller before does
    // not end on cancellation: the body that runs next must not overlap it.
    void inTurn(const std::string& udid, const std::function<void()>& body);

    // How many callers hold or wait for the device's turn.
    std::size_t callers(const std::string& udid);

private:
    struct Turn;
    // The newest turn of a device and how many callers are in its line; a
    // device without callers has no entry.
    struct Line {
        std::shared_ptr<Turn> last;
        std::size_t callers = 0;
    };
    UnfairLock lock_;
    std::map<std::string, Line> lines_;
};

}  // namespace tolvane
