#pragma once
// The live phase of a connection attempt: one loop that routes the
// session's commands (touches, buttons, keys, requests, key frames, profile
// changes), follows the device's display reports and runs the checks of
// every second, until the session stops or the connection is lost.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "AccessibilityTask.h"
#include "AppFeed.h"
#include "AttemptContext.h"
#include "ConnectionAttempt.h"
#include "FailureVocabulary.h"
#include "RequestHandlers.h"
#include "HidSession.h"
#include "LocationTask.h"
#include "ScreenStream.h"

namespace tolvane {
class PlistDictionary;
}

namespace tolvane::bridge::session {


// The statistics event's JSON: frames, idle_ms, late_ms, lost, packets.
std::string statisticsJson(std::uint64_t frames, std::uint64_t idleMs, std::uint64_t lateMs, std::uint64_t lost,
                           std::uint64_t packets);

// Waits between HID reconnections while no HID service is connected.
class HidBackoff {
public:
    std::chrono::seconds current() const { return current_; }
    void doubled() { current_ = std::min(current_ * 2, std::chrono::seconds(30)); }
    void reset() { current_ = std::chrono::seconds(2); }

private:
    std::chrono::seconds current_{2};
};

// Times another client took the device's screen stream.
class TakeoverHistory {
public:
    // Records a takeover at `now`: true when another one happened within the
    // last 60 seconds (the session then gives up).
    bool taken(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> times_;
};

// Follows the device's display reports: whether the device folds (shows
// several panels), what reaches the engine and when the interface moved to
// another display (two reports in a row naming it).
class DisplayFollower {
public:
    explicit DisplayFollower(bool followPanels) : followPanels_(followPanels) {}

    struct Seen {
        std::optional<std::string> log;    // "displays: …; the device folds: following its panels"
        std::optional<std::string> event;  // kind 4
        std::optional<displays::Shown> moveTo;
    };
    Seen report(const nlohmann::json& report, const displays::Shown& streamed);
    bool followsPanels() const { return followPanels_; }

private:
    bool followPanels_;
    displays::Settle settle_;
    std::string lastReport_;
};

// "the interface moved from display 1 to 2 (…); mirroring that one"
std::string movedText(const displays::Shown& from, std::int64_t to, const std::string& summary);

// The follow-panels flag of a streamed display: two or more displays, or
// another display than 1.
bool followsPanels(const displays::Shown& display);

// What the live phase holds, set up when the attempt goes live and dropped
// by its end in the reverse order of these members.
struct LiveState {
    LiveState(AttemptContext& context, Tunnel& tunnel, const StreamSteps& streamSteps, stream::Media media, Hid hid);

    AttemptContext& context;
    Tunnel& tunnel;
    const StreamSteps& streamSteps;
    std::optional<location::LocationHandle> location;
    Hid hid;
    stream::Media media;
    displays::DisplayWatch watch;
    std::shared_ptr<displays::Reports> reports;
    FeedTasks pose;
    FeedTasks app;
    DisplayFollower follower{false};
    HidBackoff backoff;
    std::chrono::steady_clock::time_point nextTick;
    std::chrono::steady_clock::time_point lastStatusQuery;
    std::optional<ax::AxHandle> ax;
    ax::Restarter restarter;
    TakeoverHistory takeovers;
};

// Serves the live session until it is stopped or the connection is lost.
quellink::Awaitable<AttemptEnd> serveLive(LiveState& state);
// The end of an attempt: stops the device's stream and winds the
// accessibility task down (4 seconds at most) at the same time.
quellink::Awaitable<void> stopTogether(LiveState& state);

}  // namespace tolvane::bridge::session
