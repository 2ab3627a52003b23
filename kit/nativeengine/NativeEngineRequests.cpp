// The request channel (numbered requests, each waiting for its own answer,
// its time-out or the engine's stop) and the callbacks the bridge calls.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <chrono>
#include <cmath>

#include "devices/BridgeFailureText.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "nativeengine/NativeSession.h"

namespace tolvane {

namespace {

// Pairs numbered requests with answers that arrive by callback on another thread. The caller files
// a waiter in pending_ under a fresh id, hands the text to the bridge and blocks; a reply, a
// time-out, a refused send or failPending then settles it. Whichever of them takes the waiter out
// of the map under lock_ is the one that settles it, so a late rival finds nothing and does
// nothing. The static callbacks turn the bridge's raw pointers into values the engine can use and
// pass them to the engine given as the context.
std::chrono::nanoseconds requestWait(double seconds) {
    // A wait that doesn't end is held at a very long one; a negative or
    // unreadable one runs out at once.
    if (std::isnan(seconds) || seconds <= 0) return std::chrono::nanoseconds(0);
    // The cap of 1e9 seconds is 1e18 nanoseconds, which still fits a signed 64-bit count; an
    // infinite wait ends up there too.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 1e9)));
}

}  // namespace

TolvaneError NativeEngine::notConnected() const {
    return TolvaneError::localized({"%@ is not connected", {state_->device_.name}});
}

// Finding and erasing happen under one hold of the lock, so two threads asking for the same id
// can't both get the waiter.
std::optional<Waiter<NativeEngine::BridgeReply>> NativeEngine::takePending(std::uint64_t id) {
    return state_->lock_.around([&]() -> std::optional<Waiter<BridgeReply>> {
        auto found = state_->pending_.find(id);
        if (found == state_->pending_.end()) return std::nullopt;
        auto waiter = std::move(found->second);
        state_->pending_.erase(found);
        return waiter;
    });
}

NativeEngine::BridgeReply NativeEngine::request(const nlohmann::json& body, double timeout) {
    auto session = liveSession();
    if (!session) throw notConnected();
    // Bytes that aren't valid UTF-8 are replaced; the default handler would throw here instead.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string op = "request";
    if (body.is_object())
        if (auto named = body.find("op"); named != body.end() && named->is_string()) op = named->get<std::string>();

    Waiter<BridgeReply> answer;
    // The waiter is filed before the request is sent, because the reply may arrive before the send
    // returns and would otherwise find no one waiting.
    const std::uint64_t id = state_->lock_.around([&] {
        const std::uint64_t taken = state_->nextRequestID_++;
        state_->pending_.emplace(taken, answer);
        return taken;
    });
    // Stays -1 if the session is gone and the closure never runs, so that case fails just like a
    // refusal by the bridge.
    std::int32_t queued = -1;
    session->use([&](NativeBridge::Handle handle) { queued = state_->bridge_.request(handle, id, text); });
    if (queued == 0) {
        // The timer isn't cancelled by an answer. It holds the engine weakly so that a long
        // time-out doesn't keep it alive.
        std::weak_ptr<NativeEngine> weak = weak_from_this();
        DispatchQueue::global().asyncAfter(requestWait(timeout), [weak, id, op] {
            auto self = weak.lock();
            if (!self) return;
            if (auto waiter = self->takePending(id))
                waiter->fail(std::make_exception_ptr(
                    TolvaneError::localized({"%@ timed out on %@", {op, self->state_->device_.name}})));
        });
    } else if (auto waiter = takePending(id)) {
        waiter->fail(std::make_exception_ptr(notConnected()));
    }
    try {
        return answer.wait();
    } catch (const CancellationError&) {
        // A cancelled caller takes its entry back, so a late reply is dropped.
        takePending(id);
        throw;
    }
}

void NativeEngine::handleReply(std::uint64_t id, bool ok, const std::string& text, std::vector<std::uint8_t> data) {
    auto waiter = takePending(id);
    if (!waiter) return;
    auto value = nlohmann::json::parse(text, nullptr, false);
    // Unreadable text becomes an empty object: a good reply still resolves with its data, and a
    // failed one keeps the general message.
    if (value.is_discarded()) value = nlohmann::json::object();
    if (ok) {
        waiter->resolve(BridgeReply{std::move(value), std::move(data)});
        return;
    }
    std::string error = "request failed";
    if (value.is_object())
        if (auto said = value.find("error"); said != value.end() && said->is_string()) error = said->get<std::string>();
    if (error.starts_with("not connected yet"))
        waiter->fail(std::make_exception_ptr(NotLiveYetError(error)));
    else
        waiter->fail(std::make_exception_ptr(TolvaneError(BridgeFailureText::plain(error))));
}

void NativeEngine::failPending(const TolvaneError& error) {
    // The map is emptied under the lock and the waiters are failed outside it. A request filed
    // afterwards goes into the new map and is untouched.
    auto waiting = state_->lock_.around([&] { return std::exchange(state_->pending_, {}); });
    for (auto& [id, waiter] : waiting) waiter.fail(std::make_exception_ptr(error));
}

// ---- The bridge's callbacks ----------------------------------------------------------
// They run on the session's thread while the bridge holds its callback lock:
// they copy what they keep and never let a failure out into the bridge.

void NativeEngine::eventCallback(void* context, std::uint32_t kind, std::int64_t code, const char* text) {
    if (!context) return;
    try {
        static_cast<NativeEngine*>(context)->handleEvent(kind, code, text ? std::string(text) : std::string());
    } catch (...) {
    }
}

void NativeEngine::videoCallback(void* context, const unsigned char* bytes, std::uint64_t length,
                                 std::uint32_t rtpTimestamp, std::uint32_t codec) {
    if (!context) return;
    try {
        // This is only a view of the bridge's memory, valid for the callback; receiveVideo copies
        // it before queueing the decode.
        const std::span<const std::uint8_t> unit =
            bytes && length > 0 ? std::span<const std::uint8_t>(bytes, length) : std::span<const std::uint8_t>();
        static_cast<NativeEngine*>(context)->receiveVideo(unit, rtpTimestamp, codec);
    } catch (...) {
    }
}

void NativeEngine::replyCallback(void* context, std::uint64_t id, std::uint8_t ok, const char* json,
                                 const unsigned char* data, std::uint64_t length) {
    if (!context) return;
    try {
        std::vector<std::uint8_t> bytes;
        if (data && length > 0) bytes.assign(data, data + length);
        static_cast<NativeEngine*>(context)->handleReply(id, ok != 0, json ? std::string(json) : std::string(),
                                                         std::move(bytes));
    } catch (...) {
    }
}

}  // namespace tolvane
