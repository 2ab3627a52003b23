#pragma once
// Requests sent through the C interface to a live session on the virtual
// iPhone: the session is started over USB, waited for until it takes input
// (requests before that are answered "not connected yet"), sent each
// request in turn (after `beforeEach` of its index, when given), kept
// until `until` holds of what it reported (when given, for up to 60
// seconds) and freed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge::testing {

struct LiveAnswers {
    bool live = false;
    // "<ok> <JSON>" for each request in order, or "no reply".
    std::vector<std::string> replies;
    // Everything the session reported, one line each, for failure messages.
    std::string shown;
};

inline LiveAnswers askLiveSession(const tolvane::testing::VirtualIPhone& phone, const std::vector<std::string>& requests,
                                  const std::function<void(std::size_t)>& beforeEach = {},
                                  const std::function<bool(HarnessRecorder*)>& until = {}) {
    tolvane::testing::ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    tolvane::testing::ScopedEnv tunnelVariable{"TOLVANE_TUNNEL", nullptr};
    LiveAnswers answers;
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(phone.udid().c_str(), recorder);
    tb_session_set_transport(session, 1);
    if (tb_session_start(session) == 0) {
        bool failed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!answers.live && !failed && std::chrono::steady_clock::now() < deadline) {
            answers.live = harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_INPUT_READY, 250) >= 0;
            failed = harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_RECONNECTING, 0) >= 0 ||
                     harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_FAILED, 0) >= 0;
        }
    }
    // Until the live loop takes over, the session answers "not connected yet".
    for (std::uint64_t probe = 1000; answers.live && probe < 1100; ++probe) {
        tb_request(session, probe, R"({"op":"lock_state"})");
        const int at = harness_wait_reply(recorder, probe, 30000);
        HarnessReport answer{};
        if (at < 0 || !harness_report(recorder, at, &answer)) break;
        if (std::string(answer.text).rfind(R"({"error":"not connected yet)", 0) != 0) break;
        harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_STOPPED, 100);
    }
    if (answers.live) {
        std::uint64_t id = 0;
        for (const auto& request : requests) {
            if (beforeEach) beforeEach(id);
            tb_request(session, ++id, request.c_str());
            const int at = harness_wait_reply(recorder, id, 30000);
            HarnessReport report{};
            if (at >= 0 && harness_report(recorder, at, &report))
                answers.replies.push_back(std::to_string(report.ok) + " " + report.text);
            else
                answers.replies.push_back("no reply");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // No event has kind 0: each pass pauses until the next check.
        while (until && !until(recorder) && std::chrono::steady_clock::now() < deadline)
            harness_wait_event(recorder, 0, -1, 200);
    }
    tb_session_free(session);
    HarnessReport report{};
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        answers.shown += std::to_string(report.kind) + " " + std::to_string(report.code) + " " + report.text + "\n";
    harness_recorder_free(recorder);
    return answers;
}

}  // namespace tolvane::bridge::testing
