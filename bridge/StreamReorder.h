#pragma once
// Puts the screen stream's RTP packets back in sequence order: packets that
// arrive ahead of the one expected wait here, and a missing packet is given
// up after a short wait (or at once when too many are waiting), the first
// packet after the gap then carrying the lost mark. Time is given by the
// caller, so the waits follow whatever clock it keeps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tolvane::bridge::reorder {

using Clock = std::chrono::steady_clock;

// How long a missing packet is waited for.
inline constexpr Clock::duration missingWait = std::chrono::milliseconds(40);
// With this many packets held the buffer stops waiting.
inline constexpr std::size_t waitLimit = 129;
// Before the first release the start search begins this far below the first
// number held.
inline constexpr std::uint16_t startSearch = 0x4000;
// Packets held at most; later ones are dropped (a caller that releases
// after every hold never comes near it).
inline constexpr std::size_t holdLimit = 1024;

struct Held {
    std::vector<std::uint8_t> payload;
    Clock::time_point arrival;
    std::uint32_t timestamp = 0;
    bool marker = false;
};

struct Released {
    std::vector<std::uint8_t> payload;
    std::uint32_t timestamp = 0;
    bool marker = false;
    // The first packet released after a gap was skipped.
    bool lost = false;
};

class Reorder {
public:
    // Keeps a copy of the payload, or drops a packet that is late, already
    // held or beyond the hold limit.
    void hold(std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
              Clock::time_point now);
    // What can go out now, in sequence order.
    std::vector<Released> release(Clock::time_point now);

    std::optional<std::uint16_t> next() const { return next_; }
    bool holding() const { return !held_.empty(); }
    std::size_t heldCount() const { return held_.size(); }
    // The caller passed the expected packet on itself (nothing was held).
    void advance() {
        if (next_) *next_ = static_cast<std::uint16_t>(*next_ + 1);
    }

private:
    std::optional<std::pair<Clock::time_point, std::uint16_t>> firstHeld_;
    std::map<std::uint16_t, Held> held_;
    std::optional<std::uint16_t> next_;
};

}  // namespace tolvane::bridge::reorder
