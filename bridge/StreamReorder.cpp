#include "StreamReorder.h"

namespace tolvane::bridge::reorder {

namespace {

std::uint16_t distance(std::uint16_t from, std::uint16_t to) { return static_cast<std::uint16_t>(to - from); }

Clock::duration since(Clock::time_point then, Clock::time_point now) {
    return now > then ? now - then : Clock::duration::zero();
}

// The held number met first when counting upward from `from`.
std::uint16_t firstFrom(const std::map<std::uint16_t, Held>& held, std::uint16_t from) {
    std::uint16_t best = held.begin()->first;
    for (const auto& [number, packet] : held)
        if (distance(from, number) < distance(from, best)) best = number;
    return best;
}

}  // namespace

void Reorder::hold(std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
                   Clock::time_point now) {
    if (next_ && static_cast<std::int16_t>(distance(sequence, *next_)) > 0) return;
    if (!firstHeld_) firstHeld_.emplace(now, sequence);
    if (held_.size() >= holdLimit || held_.count(sequence)) return;
    held_.emplace(sequence, Held{std::vector<std::uint8_t>(payload.begin(), payload.end()), now, timestamp, marker});
}

std::vector<Released> Reorder::release(Clock::time_point now) {
    std::vector<Released> out;
    std::uint16_t current = 0;
    if (next_) {
        current = *next_;
    } else {
        if (!firstHeld_) return out;
        if (since(firstHeld_->first, now) < missingWait && held_.size() < waitLimit) return out;
        if (held_.empty()) return out;
        current = firstFrom(held_, static_cast<std::uint16_t>(firstHeld_->second - startSearch));
    }
    bool lost = false;
    for (;;) {
        for (auto found = held_.find(current); found != held_.end(); found = held_.find(current)) {
            Held& packet = found->second;
            out.push_back(Released{std::move(packet.payload), packet.timestamp, packet.marker, lost});
            held_.erase(found);
            current = static_cast<std::uint16_t>(current + 1);
            lost = false;
        }
        if (held_.empty()) break;
        Clock::time_point oldest = held_.begin()->second.arrival;
        for (const auto& [number, packet] : held_)
            if (packet.arrival < oldest) oldest = packet.arrival;
        if (since(oldest, now) < missingWait && held_.size() < waitLimit) break;
        current = firstFrom(held_, current);
        lost = true;
    }
    next_ = current;
    return out;
}

}  // namespace tolvane::bridge::reorder
