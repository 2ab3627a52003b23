#pragma once
// The virtual iPhone reached the way a session reaches it: the link search
// finds it over usbmuxd, opens the CoreDevice tunnel and reads RSD; tests
// then connect its services by name over that link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "BridgeHarness.h"
#include "BridgeRecorder.h"
#include "ConnectionAttempt.h"
#include "RequestHandlers.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge::testing {

struct PhoneLink {
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    tolvane::testing::ScopedEnv tunnelVariable{"TOLVANE_TUNNEL", nullptr};
    BridgeRecorder recorder;

    // Runs `body` with a tunnel to the phone over USB, as a session opens it;
    // `body` takes the tunnel, or the tunnel and the recorder's callbacks.
    template <class F>
    void withTunnel(F body) {
        Callbacks callbacks = recorder.callbacks();
        const auto steps = session::LinkSearchSteps::real();
        const std::string udid = phone.udid();
        tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<void> {
            session::Tunnel tunnel =
                co_await session::connectTunnel(DeviceIdentifier(udid), 1, callbacks, steps);
            if constexpr (std::is_invocable_v<F&, session::Tunnel&, const Callbacks&>)
                co_await body(tunnel, callbacks);
            else
                co_await body(tunnel);
        }());
    }

    // Each request answered as a session answers it: (ok, JSON) in order.
    std::vector<std::pair<bool, nlohmann::json>> requests(const std::vector<nlohmann::json>& asked) {
        BridgeRecorder replies;
        withTunnel([&](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
            auto shared = std::make_shared<const session::Tunnel>(tunnel);
            std::uint64_t id = 0;
            for (const auto& request : asked) co_await requests::handleWith(shared, replies.callbacks(), ++id, request.dump());
        });
        std::vector<std::pair<bool, nlohmann::json>> answers;
        for (const auto& report : replies.reports())
            if (report.isReply) answers.emplace_back(report.ok, nlohmann::json::parse(report.text));
        EXPECT_EQ(answers.size(), asked.size());
        return answers;
    }

    // The JSON of an "ok <JSON>" control answer.
    nlohmann::json controlJson(const std::string& command) const {
        const auto answer = phone.control(command);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        return nlohmann::json::parse(answer.substr(3));
    }
};

// Every report a C-interface recorder holds, one "kind code text" a line
// (for failure messages).
inline std::string reportsText(HarnessRecorder* recorder) {
    std::string shown;
    HarnessReport report{};
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        shown += std::to_string(report.kind) + " " + std::to_string(report.code) + " " + report.text + "\n";
    return shown;
}

}  // namespace tolvane::bridge::testing
