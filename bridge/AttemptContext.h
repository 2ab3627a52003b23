#pragma once
// What the session runner lends each connection attempt, and what the
// attempt hands back. The attempt reads the context and owns none of it;
// it sets `liveSince` once its screen stream is up.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Callbacks.h"
#include "CommandQueue.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::session {

using Instant = std::chrono::steady_clock::time_point;

// The session's last simulated location (latitude, longitude), or nothing.
// It outlives every attempt, so a simulated location survives reconnects;
// only the session's thread touches it.
using LocationMemory = std::shared_ptr<std::optional<std::pair<double, double>>>;

// 1 asks for the standard stream profile, anything else the high-quality
// one; written by the caller's thread, read on every use.
using ProfileFlag = std::shared_ptr<std::atomic<std::int32_t>>;

struct AttemptContext {
    DeviceIdentifier udid;
    std::uint32_t transport = 0;
    ProfileFlag profile;
    Callbacks callbacks;
    CommandReceiver& commands;
    StopReceiver& stop;
    LocationMemory location;
    std::optional<Instant>& liveSince;
};

// Stopped, or a failure with the text shown to the user, its failure code
// (TB_FAILURE_...) and whether another attempt may follow.
struct AttemptEnd {
    struct Failure {
        std::string message;
        std::int64_t code = 0;
        bool retry = false;
        bool operator==(const Failure&) const = default;
    };
    std::optional<Failure> failure;

    static AttemptEnd stopped() { return {}; }
    static AttemptEnd failed(std::string message, std::int64_t code, bool retry) {
        return {Failure{std::move(message), code, retry}};
    }
    bool isStopped() const noexcept { return !failure.has_value(); }
    bool operator==(const AttemptEnd&) const = default;
};

// One connection attempt: finds a link, opens the tunnel, starts the stream
// and serves the live session until it is stopped or the link is lost. It
// returns Stopped when the stop signal fired or the queue closed while it
// ran, sets liveSince once its stream is up, sets retry only for failures a
// new attempt may cure, and returns only after ending all it started.
quellink::Awaitable<AttemptEnd> runOnce(AttemptContext& context);

}  // namespace tolvane::bridge::session
