#pragma once
// The test server's stand-in for the app's hand-off banners: a hand-off
// centre whose new requests are printed as one JSON line each on standard
// output, {"event":"handoff","id":…,"device":…,"reason":…}, and whose
// finished ones as {"event":"handoff-finished","id":…,"completed":…}; lines
// read from standard input answer the oldest open request: "done" (the user
// did it) or "dismiss". Needs the main loop running. Header-only: the test
// programs link the framework alone.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/HandoffCenter.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"

namespace tolvane::testing {

class HandoffConsole {
public:
    // Makes the centre and installs it as the shared one.
    HandoffConsole() : center_(std::make_shared<HandoffCenter>()) {
        center_->onRequest = [](const HandoffRequest& request) {
            print({{"event", "handoff"},
                   {"id", request.id.string()},
                   {"device", request.deviceUDID},
                   {"reason", request.reason}});
        };
        center_->onFinish = [](const HandoffRequest& request, bool completed) {
            print({{"event", "handoff-finished"}, {"id", request.id.string()}, {"completed", completed}});
        };
        HandoffCenter::install(center_);
    }
    ~HandoffConsole() { HandoffCenter::install(nullptr); }
    HandoffConsole(const HandoffConsole&) = delete;
    HandoffConsole& operator=(const HandoffConsole&) = delete;

    // True when the line was a hand-off answer (answered or not).
    bool handleLine(const std::string& line) {
        const auto word = text::trimmed(line);
        if (word != "done" && word != "dismiss") return false;
        auto center = center_;
        MainQueue::post([center, word] {
            if (center->pending().empty()) return;
            const auto id = center->pending().front().id;
            if (word == "done")
                center->resolve(id);
            else
                center->dismiss(id);
        });
        return true;
    }

private:
    static void print(const nlohmann::json& event) {
        static std::mutex printing;
        std::lock_guard lock(printing);
        std::printf("%s\n", event.dump().c_str());
        std::fflush(stdout);
    }

    std::shared_ptr<HandoffCenter> center_;
};

}  // namespace tolvane::testing
