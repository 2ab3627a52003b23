#pragma once
// The bridge's real flat calls, each one written down as it is made
// ("setTransport 1", "request 3 {...}"), with a place to answer a call
// itself where a test needs an answer the bridge gives only in rare
// states. The surroundings keep the bridge's sessions away from any real
// device: usbmuxd, the Mac's tools and the pairing records point into an
// empty folder.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/DispatchQueue.h"
#include "nativeengine/NativeBridge.h"

namespace tolvane::testing {

// The bridge's first session starts a thread that runs programs for as long
// as the process lives, and each session reads the environment on threads of
// its own: so the environment is set once, by the first of these the process
// makes (before its first session), and kept. Any made later, as by fixtures
// made one after another in one test, find it set and change nothing.
struct NoDeviceAround {
    NoDeviceAround() {
        struct Settled {
            TempDir folder;
            ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", (folder.path() / "no-usbmuxd.sock").string()};
            ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
            ScopedEnv xcrun{"TOLVANE_XCRUN", (folder.path() / "no-xcrun").string()};
            ScopedEnv pairings{"TOLVANE_RP_DIR", (folder.path() / "pairings").string()};
        };
        // Never destroyed, so never set back under those threads; the
        // folder goes when the process exits, with every TempDir still held.
        [[maybe_unused]] static const Settled* settled = new Settled;
    }
};

// Its record outlives the test's handle: the engine frees its session on a
// queue of its own, after the test may have ended.
class RecordingBridge {
public:
    // Answers a request in place of the bridge: the queueing code, or none
    // to hand the request to the bridge. Set before the engine starts.
    using RequestAnswer = std::function<std::optional<std::int32_t>(std::uint64_t id, const std::string& json)>;
    void answerRequests(RequestAnswer answer) { state_->answerRequest = std::move(answer); }
    // Answers a touch report in place of the bridge: the queueing code, or
    // none to hand it to the bridge. Set before the engine starts.
    using TouchAnswer = std::function<std::optional<std::int32_t>(const std::vector<TBContact>& contacts)>;
    void answerTouches(TouchAnswer answer) { state_->answerTouch = std::move(answer); }
    // start answers this code without starting the session. The test then
    // plays the session, whose link is up: link checks are answered as a
    // live session answers them, before answerRequests sees them.
    void answerStart(std::int32_t code) { state_->startAnswer = code; }
    // The played session's link checks stay unanswered, as behind input it
    // is still sending; the test answers them with the engine's handleReply.
    void holdLinkChecks() { state_->holdLinkChecks = true; }
    // create gives no session.
    void refuseCreate() { state_->refuseCreate = true; }

    NativeBridge table() const {
        const auto real = NativeBridge::flat();
        const auto state = state_;
        NativeBridge table = real;
        table.create = [state, real](const std::string& udid, void* context, tb_event_callback event,
                                     tb_video_callback video, tb_reply_callback reply) -> NativeBridge::Handle {
            state->note("create " + udid);
            if (state->refuseCreate) return nullptr;
            {
                std::lock_guard guard(state->replying);
                state->context = context;
                state->reply = reply;
            }
            return real.create(udid, context, event, video, reply);
        };
        table.start = [state, real](NativeBridge::Handle handle) {
            state->note("start");
            if (state->startAnswer) return *state->startAnswer;
            return real.start(handle);
        };
        table.stop = [state, real](NativeBridge::Handle handle) {
            state->note("stop");
            real.stop(handle);
        };
        table.free = [state, real](NativeBridge::Handle handle) {
            {
                // No answer of ours comes after the session is freed.
                std::lock_guard guard(state->replying);
                state->reply = nullptr;
            }
            real.free(handle);
            state->note("free");
        };
        table.setTransport = [state, real](NativeBridge::Handle handle, std::int32_t code) {
            state->note("setTransport " + std::to_string(code));
            real.setTransport(handle, code);
        };
        table.setQuality = [state, real](NativeBridge::Handle handle, std::int32_t code) {
            state->note("setQuality " + std::to_string(code));
            real.setQuality(handle, code);
        };
        table.request = [state, real](NativeBridge::Handle handle, std::uint64_t id, const std::string& json) {
            state->note("request " + std::to_string(id) + " " + json);
            if (state->startAnswer && json.find("\"op\":\"link_check\"") != std::string::npos) {
                if (state->holdLinkChecks) return std::int32_t(0);
                DispatchQueue::global().async([state, id] {
                    std::lock_guard guard(state->replying);
                    if (state->reply) state->reply(state->context, id, 1, "{}", nullptr, 0);
                });
                return std::int32_t(0);
            }
            if (state->answerRequest)
                if (auto code = state->answerRequest(id, json)) return *code;
            return real.request(handle, id, json);
        };
        table.touch = [state, real](NativeBridge::Handle handle, const std::vector<TBContact>& contacts) {
            std::string call = "touch";
            for (const auto& contact : contacts)
                call += " " + std::to_string(contact.identity) + (contact.touching ? " down " : " up ") +
                        std::to_string(contact.x) + "," + std::to_string(contact.y);
            state->note(call);
            if (state->answerTouch)
                if (auto code = state->answerTouch(contacts)) return *code;
            return real.touch(handle, contacts);
        };
        table.key = [state, real](NativeBridge::Handle handle, std::uint32_t usage, bool pressed) {
            state->note("key " + std::to_string(usage) + (pressed ? " down" : " up"));
            return real.key(handle, usage, pressed);
        };
        table.button = [state, real](NativeBridge::Handle handle, std::uint32_t page, std::uint32_t usage,
                                     bool pressed) {
            state->note("button " + std::to_string(page) + ":" + std::to_string(usage) + (pressed ? " down" : " up"));
            return real.button(handle, page, usage, pressed);
        };
        table.requestKeyframe = [state, real](NativeBridge::Handle handle) {
            state->note("keyframe");
            return real.requestKeyframe(handle);
        };
        return table;
    }

    std::vector<std::string> calls() const {
        std::lock_guard guard(state_->mutex);
        return state_->calls;
    }
    // The calls that begin with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls())
            if (call.starts_with(prefix)) found.push_back(call);
        return found;
    }
    // Waits until `count` calls begin with `prefix`.
    bool waitFor(const std::string& prefix, std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return waitFor([&](const std::string& call) { return call.starts_with(prefix); }, count, timeout);
    }
    // Waits until `count` calls match: a test that waits for requests of its
    // own counts only those, since the engine makes some of its own while
    // live (the display's size once a picture comes, say).
    bool waitFor(const std::function<bool(const std::string&)>& matches, std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock guard(state_->mutex);
        return state_->changed.wait_for(guard, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& call : state_->calls) seen += matches(call) ? 1 : 0;
            return seen >= count;
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;
        RequestAnswer answerRequest;
        TouchAnswer answerTouch;
        std::optional<std::int32_t> startAnswer;
        bool refuseCreate = false;
        bool holdLinkChecks = false;
        // The engine's reply callback while its session isn't freed.
        std::mutex replying;
        void* context = nullptr;
        tb_reply_callback reply = nullptr;

        void note(std::string call) {
            std::lock_guard guard(mutex);
            calls.push_back(std::move(call));
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tolvane::testing
