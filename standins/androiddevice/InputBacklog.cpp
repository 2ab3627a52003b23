/*
 * Tracks, per connection, how far acting lags behind receiving, so that another thread can wait
 * for it to catch up. One mutex guards the channels, and each report or close wakes the waiters to
 * check again.
 */
#include "InputBacklog.h"

#include <utility>
#include <vector>

namespace tolvane::androiddevice {

std::uint64_t InputBacklog::open(Received received) {
    std::lock_guard lock(mutex_);
    // Numbers are not reused, so a late report for a closed channel cannot touch a newer one.
    const auto channel = ++next_;
    channels_.emplace(channel, Channel{std::move(received), 0});
    return channel;
}

void InputBacklog::acted(std::uint64_t channel, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (auto found = channels_.find(channel); found != channels_.end()) found->second.acted = bytes;
    changed_.notify_all();
}

void InputBacklog::close(std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    channels_.erase(channel);
    changed_.notify_all();
}

void InputBacklog::waitForEarlier(std::chrono::milliseconds limit) {
    std::vector<std::pair<std::uint64_t, Received>> open;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [channel, state] : channels_) open.emplace_back(channel, state.received);
    }
    // Read outside the lock: the counts take the connections' own locks.
    std::map<std::uint64_t, std::uint64_t> due;
    // The targets are fixed here: with 40 bytes received and 28 acted on, the wait ends at 40,
    // even if 60 have come by then.
    for (const auto& [channel, received] : open) due[channel] = received();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
        for (const auto& [channel, bytes] : due) {
            const auto found = channels_.find(channel);
            if (found != channels_.end() && found->second.acted < bytes) return false;
        }
        return true;
    });
}

}  // namespace tolvane::androiddevice
