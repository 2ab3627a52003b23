#pragma once
// A bridge session through the C interface toward the virtual iPhone, with
// what it reported, for the end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge::testing {

// A bridge session, made through the C interface, toward the virtual iPhone
// (or another UDID) over the phone's usbmuxd, started at once.
// The events a harness recorder holds, as "kind code text", replies left out.
inline std::vector<std::string> harnessEvents(HarnessRecorder* recorder) {
    std::vector<std::string> events;
    HarnessReport report;
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        if (!report.is_reply)
            events.push_back(std::to_string(report.kind) + " " + std::to_string(report.code) + " " + report.text);
    return events;
}
// The same, a line each.
inline std::string harnessEventsText(HarnessRecorder* recorder) {
    std::string text;
    for (const auto& event : harnessEvents(recorder)) text += event + "\n";
    return text;
}

struct PhoneSession {
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    tolvane::testing::ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = nullptr;

    explicit PhoneSession(std::uint32_t transport, std::string udid = {})
        : PhoneSession(transport, tolvane::testing::VirtualIPhone::Options{}, std::move(udid)) {}
    PhoneSession(std::uint32_t transport, tolvane::testing::VirtualIPhone::Options options, std::string udid = {})
        : phone(std::move(options)) {
        session = harness_session_new(udid.empty() ? phone.udid().c_str() : udid.c_str(), recorder);
        tb_session_set_transport(session, transport);
        EXPECT_EQ(tb_session_start(session), 0);
    }
    ~PhoneSession() {
        tb_session_free(session);
        harness_recorder_free(recorder);
    }

    std::vector<std::string> events() const { return harnessEvents(recorder); }
    bool saw(const std::string& event) const {
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    std::string shown() const { return harnessEventsText(recorder); }
};

}  // namespace tolvane::bridge::testing
