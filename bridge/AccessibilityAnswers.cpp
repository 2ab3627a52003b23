#include "AccessibilityAnswers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "AccessibilityTreeJson.h"
#include "StepFailure.h"

namespace tolvane::bridge::ax {

std::atomic<std::uint64_t> generations{0};

namespace {

using namespace std::chrono_literals;

std::int64_t millisecondsSince(Instant then, Instant now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

bool ahead(const std::optional<Instant>& until, Instant now) { return until && *until > now; }

}  // namespace

std::string errorJson(std::string_view text) { return failureJson(text); }

std::string unconfirmed(std::string_view why) {
    return nlohmann::json{{"pressed", false}, {"unconfirmed", true}, {"why", std::string(why)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Service::Service(std::chrono::milliseconds idle, ReplyFunction reply, Pending pending, std::function<Instant()> now)
    : lastRequest(now()), idle(idle), reply(std::move(reply)), pending(std::move(pending)), now_(std::move(now)) {}

void Service::answer(std::uint64_t id, bool ok, const std::string& json, const std::vector<std::uint8_t>& attachment) {
    auto found = std::find(pending->begin(), pending->end(), id);
    if (found == pending->end()) return;
    pending->erase(found);
    (*reply)(id, ok, json, attachment);
}

std::string Service::header(const Published& published, bool unchanged) const {
    const Instant at = now();
    nlohmann::json out{{"age_ms", millisecondsSince(published.received, at)},
                       {"as_of_age_ms", millisecondsSince(published.asOf, at)},
                       {"asked", ahead(askedUntil, at)},
                       {"building", ahead(buildingUntil, at)},
                       {"elements", published.elements},
                       {"full", published.full},
                       {"generation", published.generation},
                       {"unchanged", unchanged}};
    return out.dump();
}

bool Service::tryAnswer(std::uint64_t id, std::optional<std::uint64_t> newerThan) {
    if (!tree || (newerThan && *newerThan >= tree->generation)) return false;
    // The published bytes stay shared; the copy is the reply's own.
    answer(id, true, header(*tree, false), *tree->json);
    return true;
}

void Service::giveUp(std::uint64_t id, std::optional<std::uint64_t> newerThan) {
    if (!tree) {
        answer(id, false, errorJson("the device hasn't sent its accessibility tree yet"));
        return;
    }
    if (tryAnswer(id, newerThan)) return;
    answer(id, true, header(*tree, true));
}

void Service::expire(Instant at) {
    std::vector<Waiter> kept;
    std::vector<Waiter> due;
    for (auto& waiter : waiters) (waiter.deadline > at ? kept : due).push_back(waiter);
    waiters = std::move(kept);
    for (const auto& waiter : due) giveUp(waiter.id, waiter.newerThan);
}

void Service::publish(std::shared_ptr<const Tree> parsed, Instant received) {
    Published next;
    next.generation = generations.fetch_add(1) + 1;
    std::string json = treeJson(*parsed);
    next.json = std::make_shared<const std::vector<std::uint8_t>>(json.begin(), json.end());
    next.received = received;
    next.elements = parsed->nodes.size();
    next.full = parsed->full;
    if (parsed->full) previous = parsed;
    if (tree && !tree->full && next.full && received - tree->received < 3s) {
        next.asOf = tree->asOf;
    } else if (next.full) {
        // The dump was being built for a while before it arrived.
        next.asOf = received.time_since_epoch() >= 1s ? received - 1s : received;
    } else {
        next.asOf = received;
    }
    tree = std::move(next);
    askedUntil.reset();
    buildingUntil.reset();
    if (tree->full)
        quietUntil.reset();
    else
        quietUntil = now() + 30s;
    std::vector<Waiter> still;
    for (const auto& waiter : waiters)
        if (!tryAnswer(waiter.id, waiter.newerThan)) still.push_back(waiter);
    waiters = std::move(still);
}

bool Service::mayAsk() const {
    const Instant at = now();
    if (ahead(askedUntil, at) || ahead(buildingUntil, at) || ahead(quietUntil, at)) return false;
    return !lastAsk || at - *lastAsk >= 800ms;
}

Instant Service::holdBuilding(Clock::duration duration) {
    Instant until = now() + duration;
    if (buildingUntil && *buildingUntil > until) until = *buildingUntil;
    buildingUntil = until;
    return until;
}

void Service::pressAnswered(const PressOutcome& outcome, const LogFunction& log) {
    const Instant at = now();
    std::erase_if(latePresses, [&](Instant given) { return at - given >= 30s; });
    if (!latePresses.empty()) {
        latePresses.pop_front();
        if (log) (*log)("accessibility: a press that timed out was answered late (" + outcomeText(outcome) + ")");
        return;
    }
    if (!press) return;
    const std::uint64_t id = press->requestId;
    press.reset();
    if (const auto* pressed = std::get_if<bool>(&outcome)) {
        answer(id, true, nlohmann::json{{"pressed", *pressed}}.dump());
    } else {
        answer(id, true, nlohmann::json{{"device_error", std::get<std::int64_t>(outcome)}, {"pressed", false}}.dump());
    }
}

void Service::failAll(const std::string& text) {
    waiters.clear();
    if (press) {
        const std::uint64_t id = press->requestId;
        press.reset();
        answer(id, true, unconfirmed(text));
    }
    const std::vector<std::uint64_t> outstanding = *pending;
    for (auto id : outstanding) answer(id, false, errorJson(text));
}

}  // namespace tolvane::bridge::ax
