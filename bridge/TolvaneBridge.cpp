// The bridge's flat C interface: sessions, their input and requests, and the
// strings it hands out. Nothing thrown inside crosses it.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "AccessibilityDump.h"
#include "AccessibilityTreeJson.h"
#include "BlockingJson.h"
#include "Callbacks.h"
#include "CommandQueue.h"
#include "LeftoverHolders.h"
#include "SessionRunner.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Text.h"
#include "tolvane_bridge.h"

using namespace tolvane::bridge;

struct TBSession {
    std::optional<StopSender> stop;
    std::optional<DoneReceiver> done;
    tolvane::DeviceIdentifier udid;
    session::ProfileFlag profile = std::make_shared<std::atomic<std::int32_t>>(0);
    std::shared_ptr<CallbackTarget> target = std::make_shared<CallbackTarget>();
    std::optional<CommandSender> commands;
    std::uint32_t transport = 0;
    // Set by the first start, never cleared: a session starts once.
    bool started = false;
};

namespace {

constexpr auto freeWaitLimit = std::chrono::seconds(6);
const char* const version = "tolvane-bridge 0.1.0 (quellink 0.1.68)";

int32_t send(TBSession* session, Command command) {
    if (!session) return -1;
    if (!session->commands) return 1;
    return session->commands->trySend(std::move(command)) == SendResult::Queued ? 0 : 2;
}

template <class Body>
int32_t contained(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return -1;
    }
}

char* errorText(const std::string& message) { return ownedJsonText(nlohmann::json{{"error", message}}); }

}  // namespace

extern "C" {

TBSession* tb_session_new(const char* udid, void* ctx, tb_event_callback event, tb_video_callback video,
                          tb_reply_callback reply) {
    try {
        if (!udid || !tolvane::text::isValidUTF8(udid)) return nullptr;
        coredevice::endLeftoverHolders();
        auto* session = new TBSession;
        session->udid = tolvane::DeviceIdentifier(udid);
        session->target->ctx = ctx;
        session->target->event = event;
        session->target->video = video;
        session->target->reply = reply;
        return session;
    } catch (...) {
        return nullptr;
    }
}

void tb_session_set_transport(TBSession* session, uint32_t transport) {
    if (!session) return;
    session->transport = transport >= 1 && transport <= 3 ? transport : 0;
}

void tb_session_set_quality(TBSession* session, int32_t quality) {
    if (!session) return;
    session->profile->store(quality == 1 ? 1 : 0);
    // The session reads the flag itself; a full queue loses nothing.
    try {
        send(session, command::ProfileChange{});
    } catch (...) {
    }
}

int32_t tb_session_start(TBSession* session) {
    return contained([&]() -> int32_t {
        if (!session) return -1;
        if (session->started) return 1;
        session->started = true;
        auto [commandSender, commandReceiver] = commandQueue();
        auto [stopSender, stopReceiver] = stopSignal();
        auto [doneSender, doneReceiver] = doneChannel();
        session->commands.emplace(std::move(commandSender));
        session->stop.emplace(std::move(stopSender));
        session->done.emplace(std::move(doneReceiver));
        session::SessionInputs inputs{session->udid,
                                      session->transport,
                                      session->profile,
                                      Callbacks(session->target),
                                      std::move(commandReceiver),
                                      std::move(stopReceiver),
                                      std::move(doneSender)};
        return session::startSessionThread(std::move(inputs)) ? 0 : -2;
    });
}

void tb_session_stop(TBSession* session) {
    if (!session || !session->stop) return;
    try {
        auto stop = std::move(*session->stop);
        session->stop.reset();
        stop.fire();
    } catch (...) {
    }
}

void tb_session_free(TBSession* session) {
    if (!session) return;
    try {
        session->stop.reset();      // fires it
        session->commands.reset();  // closes the queue: the loop takes it as a stop
        if (session->done) session->done->waitFor(freeWaitLimit);
        Callbacks(session->target).disable();
    } catch (...) {
        // Even so, nothing may reach the caller afterwards.
        std::lock_guard lock(session->target->mutex);
        session->target->enabled = false;
    }
    delete session;
}

int32_t tb_touch(TBSession* session, const TBContact* contacts, uint64_t count) {
    return contained([&]() -> int32_t {
        if (!session || !contacts || count < 1 || count > 5) return -1;
        command::Touch touch;
        for (uint64_t i = 0; i < count; ++i)
            touch.contacts.push_back({contacts[i].identity, contacts[i].touching, contacts[i].x, contacts[i].y});
        return send(session, std::move(touch));
    });
}

int32_t tb_button(TBSession* session, uint32_t usage_page, uint32_t usage, bool down) {
    return contained([&] { return send(session, command::Button{usage_page, usage, down}); });
}

int32_t tb_key(TBSession* session, uint32_t usage, bool down) {
    return contained([&] { return send(session, command::Key{usage, down}); });
}

int32_t tb_request(TBSession* session, uint64_t id, const char* json) {
    return contained([&]() -> int32_t {
        if (!json || !tolvane::text::isValidUTF8(json)) return -1;
        return send(session, command::Request{id, json});
    });
}

int32_t tb_request_keyframe(TBSession* session) {
    return contained([&] { return send(session, command::KeyFrame{}); });
}

const char* tb_version(void) { return version; }

char* tb_ax_parse(const unsigned char* data, uint64_t length) {
    try {
        if (!data) return errorText("invalid input");
        auto parsed = ax::parseDump({data, static_cast<std::size_t>(length)});
        if (std::holds_alternative<ax::NotATreeDump>(parsed)) return errorText("not a tree dump");
        if (auto* message = std::get_if<std::string>(&parsed)) return errorText(*message);
        return callerText(ax::treeJson(*std::get<std::shared_ptr<ax::Tree>>(parsed)));
    } catch (...) {
        return errorText("invalid input");
    }
}

void tb_string_free(char* text) { std::free(text); }

}  // extern "C"
