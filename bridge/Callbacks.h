#pragma once
// How bridge code reports to the caller of a session: every event, reply
// and video frame goes through one Callbacks handle, which shares the
// session's callback target. Reports are delivered one at a time under the
// target's mutex, and none once the target is disabled (tb_session_free).
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "tolvane_bridge.h"

namespace tolvane::bridge {

// The caller's opaque pointer and function pointers (any may be null).
struct CallbackTarget {
    std::mutex mutex;
    void* ctx = nullptr;
    tb_event_callback event = nullptr;
    tb_video_callback video = nullptr;
    tb_reply_callback reply = nullptr;
    bool enabled = true;
};

class Callbacks {
public:
    explicit Callbacks(std::shared_ptr<CallbackTarget> target);

    void event(std::uint32_t kind, std::int64_t code, std::string_view text) const;
    // No bytes: the length is 0 and the pointer must not be read.
    void reply(std::uint64_t id, bool ok, std::string_view json, std::span<const std::uint8_t> data = {}) const;
    void video(std::span<const std::uint8_t> bytes, std::uint32_t rtpTimestamp, std::uint32_t codec) const;

    void state(std::int64_t code, std::string_view text) const { event(TB_EVENT_STATE, code, text); }
    void error(std::int64_t code, std::string_view text) const { event(TB_EVENT_ERROR, code, text); }
    void log(std::string_view text) const { event(TB_EVENT_LOG, 0, text); }

    // Nothing reaches the caller afterwards (waits for a report under way).
    void disable() const;

    const std::shared_ptr<CallbackTarget>& target() const noexcept { return target_; }

private:
    std::shared_ptr<CallbackTarget> target_;
};

// A text as the C side receives it: every NUL byte a blank, NUL-terminated.
std::string cText(std::string_view text);
// The same, newly allocated with malloc for the caller, who frees it with
// tb_string_free; never null (aborts when memory runs out).
char* callerText(std::string_view text);

}  // namespace tolvane::bridge
