/*
 * Passes a session's reports to the caller's C functions and prepares text for them. Each report
 * locks the shared target, checks that it is enabled and has the function, and calls it with the
 * mutex still held. That mutex is not recursive, so a callback must not report or disable on its
 * own thread.
 */
#include "Callbacks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tolvane::bridge {

std::string cText(std::string_view text) {
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), '\0', ' ');
    return copy;
}

// The extra byte holds the terminator: for the three characters a, NUL, b it allocates 4 bytes and
// returns "a b".
char* callerText(std::string_view text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) std::abort();
    std::memcpy(out, text.data(), text.size());
    std::replace(out, out + text.size(), '\0', ' ');
    out[text.size()] = '\0';
    return out;
}

Callbacks::Callbacks(std::shared_ptr<CallbackTarget> target) : target_(std::move(target)) {}

void Callbacks::event(std::uint32_t kind, std::int64_t code, std::string_view text) const {
    if (!target_) return;
    std::lock_guard lock(target_->mutex);
    if (!target_->enabled || !target_->event) return;
    auto copy = cText(text);
    // The copy lives only until the call returns, so the receiving function must keep no pointer
    // to it.
    target_->event(target_->ctx, kind, code, copy.c_str());
}

void Callbacks::reply(std::uint64_t id, bool ok, std::string_view json, std::span<const std::uint8_t> data) const {
    if (!target_) return;
    std::lock_guard lock(target_->mutex);
    if (!target_->enabled || !target_->reply) return;
    auto copy = cText(json);
    // Never a null pointer, even without bytes: the caller reads none then.
    static const unsigned char none = 0;
    target_->reply(target_->ctx, id, ok ? 1 : 0, copy.c_str(), data.empty() ? &none : data.data(), data.size());
}

void Callbacks::video(std::span<const std::uint8_t> bytes, std::uint32_t rtpTimestamp, std::uint32_t codec) const {
    if (!target_) return;
    std::lock_guard lock(target_->mutex);
    if (!target_->enabled || !target_->video) return;
    static const unsigned char none = 0;
    target_->video(target_->ctx, bytes.empty() ? &none : bytes.data(), bytes.size(), rtpTimestamp, codec);
}

void Callbacks::disable() const {
    if (!target_) return;
    std::lock_guard lock(target_->mutex);
    // No method here sets this back to true.
    target_->enabled = false;
}

}  // namespace tolvane::bridge
