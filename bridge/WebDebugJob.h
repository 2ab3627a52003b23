#pragma once
// What the web-inspector holder works with: where a job runs (a
// simulator's daemon socket, or one device with one transport choice),
// the job itself with its completion and progress, and how a result
// travels (a JSON value finishes a task, a text fails it).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/DeviceIdentifier.h"

namespace tolvane::bridge::webinspector {

// A finished task's JSON, or the text it failed with.
using Result = std::variant<nlohmann::json, std::string>;
// A task's completion, called at most once.
using Done = std::function<void(Result)>;
// A task's progress events.
using Sink = std::function<void(const nlohmann::json&)>;

struct Endpoint {
    struct Socket {
        std::string path;
        bool operator==(const Socket&) const = default;
    };
    struct Device {
        DeviceIdentifier udid;
        std::int32_t transport = 0;  // 1 USB only, 2 Wi-Fi only, else either
        bool operator==(const Device&) const = default;
    };
    std::variant<Socket, Device> where;

    // "socket:<path>" or "device:<udid>:<transport>": endpoints with one key
    // share one holder.
    std::string key() const;
    bool operator==(const Endpoint&) const = default;
};

// One queued request.
struct Job {
    Endpoint endpoint;
    nlohmann::json request;
    std::uint64_t id = 0;  // the task's id; 0 for a window's close
    Sink sink;             // "webview_inspect" only
    Done done;
    // The job may not run again on a new connection.
    bool retried = false;

    Job() = default;
    Job(Endpoint endpoint, nlohmann::json request, std::uint64_t id, Sink sink, Done done, bool retried);
    Job(Job&& other) noexcept;
    Job& operator=(Job&&) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // A job dropped unanswered fails with "the web inspector's connection
    // closed before answering".
    ~Job();

    // Takes the completion out and calls it with the result; nothing when
    // it was already taken.
    void finish(Result result);
    // The request's "op", or "" when it is not a text.
    std::string op() const;
};

}  // namespace tolvane::bridge::webinspector
