#pragma once
// Catches what a screen stream's receive task reports: every access unit
// of the video callback and every event, on the thread that runs the task.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "Callbacks.h"

namespace tolvane::testing {

struct StreamCatcher {
    struct Unit {
        std::vector<std::uint8_t> bytes;
        std::uint32_t timestamp = 0;
        std::uint32_t codec = 0;
    };
    struct Event {
        std::uint32_t kind = 0;
        std::int64_t code = 0;
        std::string text;
    };

    StreamCatcher() : target(std::make_shared<bridge::CallbackTarget>()) {
        target->ctx = this;
        target->event = [](void* ctx, std::uint32_t kind, std::int64_t code, const char* text) {
            static_cast<StreamCatcher*>(ctx)->events.push_back({kind, code, text});
        };
        target->video = [](void* ctx, const unsigned char* bytes, std::uint64_t length, std::uint32_t timestamp,
                           std::uint32_t codec) {
            static_cast<StreamCatcher*>(ctx)->units.push_back({std::vector<std::uint8_t>(bytes, bytes + length), timestamp, codec});
        };
    }
    bridge::Callbacks callbacks() const { return bridge::Callbacks(target); }

    std::vector<std::string> texts(std::uint32_t kind) const {
        std::vector<std::string> out;
        for (const auto& event : events)
            if (event.kind == kind) out.push_back(event.text);
        return out;
    }

    std::shared_ptr<bridge::CallbackTarget> target;
    std::vector<Unit> units;
    std::vector<Event> events;
};

// Runs `io` in this thread until `done` holds; false when `limit` passed
// first (a bound on a hang, not something waited out).
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.run_for(std::chrono::milliseconds(5));
        if (io.stopped()) io.restart();
    }
    return true;
}

}  // namespace tolvane::testing
