#pragma once
// What outlives one connection to the device's accessibility service: the
// tree last published, the tree requests waiting for a newer one, the press
// in flight, and the promise that every request handed over is answered
// exactly once (whoever answers first removes its id from the pending list;
// later answers for it are dropped).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AccessibilityMessages.h"

namespace tolvane::bridge::ax {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

using LogFunction = std::shared_ptr<std::function<void(const std::string&)>>;
using ReplyFunction =
    std::shared_ptr<std::function<void(std::uint64_t, bool, const std::string&, const std::vector<std::uint8_t>&)>>;
using Pending = std::shared_ptr<std::vector<std::uint64_t>>;

// Tree generations of the whole process: each publication, in any session,
// takes the next.
extern std::atomic<std::uint64_t> generations;

// {"error":text}
std::string errorJson(std::string_view text);
// {"pressed":false,"unconfirmed":true,"why":why}
std::string unconfirmed(std::string_view why);

struct Waiter {
    std::optional<std::uint64_t> newerThan;
    Instant deadline;
    std::uint64_t id = 0;
};

struct PressInFlight {
    Instant deadline;
    std::uint64_t requestId = 0;
    std::uint32_t messageId = 0;
};

struct Published {
    Instant received;
    Instant asOf;
    std::shared_ptr<const std::vector<std::uint8_t>> json;
    std::uint64_t generation = 0;
    std::uint64_t elements = 0;
    bool full = false;
};

class Service {
public:
    // `now` is the monotonic clock unless a test hands in its own.
    Service(std::chrono::milliseconds idle, ReplyFunction reply, Pending pending,
            std::function<Instant()> now = [] { return Clock::now(); });

    Instant now() const { return now_(); }

    // The one way an answer leaves: only while the id is pending.
    void answer(std::uint64_t id, bool ok, const std::string& json, const std::vector<std::uint8_t>& attachment = {});
    std::string header(const Published& tree, bool unchanged) const;
    // Answers with the tree when the caller hasn't got it yet.
    bool tryAnswer(std::uint64_t id, std::optional<std::uint64_t> newerThan);
    // Answers with what there is: the tree, "unchanged", or that none came.
    void giveUp(std::uint64_t id, std::optional<std::uint64_t> newerThan);
    // Gives up every waiter whose deadline has come.
    void expire(Instant now);
    void publish(std::shared_ptr<const Tree> tree, Instant received);
    // Whether a refresh may ask the device for a tree now.
    bool mayAsk() const;
    // Holds "building" until now + duration, unless it holds longer already.
    Instant holdBuilding(Clock::duration duration);
    void pressAnswered(const PressOutcome& outcome, const LogFunction& log);
    void failAll(const std::string& text);

    std::vector<Waiter> waiters;
    std::deque<Instant> latePresses;
    Instant lastRequest;
    std::chrono::milliseconds idle;
    std::optional<Published> tree;
    std::optional<Instant> lastAsk;
    std::optional<Instant> askedUntil;
    std::optional<Instant> buildingUntil;
    std::optional<Instant> quietUntil;
    std::optional<PressInFlight> press;
    ReplyFunction reply;
    Pending pending;
    // The last full tree, which completes the dumps that aren't.
    std::shared_ptr<const Tree> previous;

private:
    std::function<Instant()> now_;
};

}  // namespace tolvane::bridge::ax
