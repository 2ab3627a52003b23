#pragma once
// A started engine whose JSON requests the test answers, the way the bridge
// would: each answer arrives on another thread after the request was
// queued, and an "unchanged" tree answer arrives only once the request's
// own "wait_ms" has passed (at most 0.5 s here), as the bridge waits that
// long for a newer tree.
// Every request is kept, parsed, for the test to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "foundation/DispatchQueue.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane::testing {

struct ScriptedAnswer {
    bool ok = true;
    nlohmann::json json = nlohmann::json::object();
    std::string data;  // the answer's bytes
    std::chrono::milliseconds delay{0};  // how much later than at once it arrives
    bool held = false;  // never answered here: the test answers it with handleReply
};

class ScriptedAnswers {
public:
    using Script = std::function<ScriptedAnswer(const nlohmann::json& request)>;

    // `quiet`: the session is made but never run, so that only the test
    // changes the engine's status.
    explicit ScriptedAnswers(DeviceRecord record = DeviceRecord("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone"),
                             bool quiet = false) {
        if (quiet) bridge.answerStart(0);
        bridge.answerRequests([state = state_](std::uint64_t id, const std::string& text) {
            auto body = nlohmann::json::parse(text);
            Script script;
            std::weak_ptr<NativeEngine> engine;
            {
                std::lock_guard guard(state->mutex);
                state->asked.push_back(body);
                script = state->script;
                engine = state->engine;
            }
            // The scripted session's link is up.
            const bool linkCheck = body.value("op", "") == "link_check";
            ScriptedAnswer answer = script && !linkCheck ? script(body) : ScriptedAnswer{};
            if (answer.held) return std::optional<std::int32_t>(0);
            std::chrono::milliseconds delay = answer.delay;
            if (answer.json.is_object() && answer.json.value("unchanged", false))
                delay = std::chrono::milliseconds(std::min<std::int64_t>(body.value("wait_ms", 0), 500));
            DispatchQueue::global().asyncAfter(delay, [engine, id, answer] {
                if (auto self = engine.lock())
                    self->handleReply(id, answer.ok, answer.json.dump(),
                                      std::vector<std::uint8_t>(answer.data.begin(), answer.data.end()));
            });
            return std::optional<std::int32_t>(0);
        });
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        parts.decodesFullColour = [] { return true; };
        engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
        state_->engine = engine;
        engine->start();
    }
    ~ScriptedAnswers() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }

    void answer(Script script) {
        std::lock_guard guard(state_->mutex);
        state_->script = std::move(script);
    }
    // The requests of that op so far, in order.
    std::vector<nlohmann::json> asked(const std::string& op) const {
        std::lock_guard guard(state_->mutex);
        std::vector<nlohmann::json> found;
        for (const auto& body : state_->asked)
            if (body.value("op", "") == op) found.push_back(body);
        return found;
    }

    NoDeviceAround around;
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

private:
    struct State {
        std::mutex mutex;
        Script script;
        std::vector<nlohmann::json> asked;
        std::weak_ptr<NativeEngine> engine;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A tree answer of generation `generation` whose bytes are `tree`.
inline ScriptedAnswer treeAnswer(std::uint64_t generation, const std::string& tree, nlohmann::json more = {}) {
    nlohmann::json json{{"generation", generation}, {"age_ms", 0}, {"full", true}};
    if (more.is_object()) json.update(more);
    return {true, std::move(json), tree};
}

// The bridge's error answer with that text.
inline ScriptedAnswer failedAnswer(const std::string& text) { return {false, {{"error", text}}, {}}; }

inline ScriptedAnswer unchangedAnswer(nlohmann::json more = {}) {
    nlohmann::json json{{"unchanged", true}};
    if (more.is_object()) json.update(more);
    return {true, std::move(json), {}};
}

}  // namespace tolvane::testing
