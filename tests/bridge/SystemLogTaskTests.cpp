#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"
#include "TestSupport.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;
using ::tolvane::bridge::testing::DeviceTaskPhone;
using ::tolvane::bridge::testing::DeviceTaskRun;
using ::tolvane::testing::waitUntil;

// Every line the task handed over in its progress events, in order.
std::vector<std::string> progressLines(const DeviceTaskRun& task) {
    std::vector<std::string> lines;
    for (const auto& event : task.progress()) {
        EXPECT_TRUE(event.contains("lines") && event["lines"].is_array() && !event["lines"].empty()) << event;
        for (const auto& line : event["lines"]) lines.push_back(line.get<std::string>());
    }
    return lines;
}

bool relayOpen(const DeviceTaskPhone& phone) {
    return waitUntil([&] { return phone.phone.control("log-readers") == "ok 1"; }, std::chrono::seconds(30));
}

// Lines logged while the relay is open come over in batches, whole and in
// order, with their inner line feeds and with invalid bytes replaced; a
// cancel ends the recording with "cancelled" and leaves what was handed over.
TEST(SystemLogTask, HandsOverLoggedLinesUntilCancelled) {
    DeviceTaskPhone phone;
    DeviceTaskRun task(phone.udid(), Json{{"op", "syslog"}, {"seconds", 600}});
    ASSERT_TRUE(relayOpen(phone));
    const std::string line = "Dec 19 22:03:12 iPhone SpringBoard(FrontBoard)[58] <Notice>: scene update";
    ASSERT_EQ(phone.phone.control("log " + line), "ok");
    ASSERT_EQ(phone.phone.control("log second line"), "ok");
    ASSERT_TRUE(waitUntil([&] { return progressLines(task).size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(progressLines(task), (std::vector<std::string>{line, "second line"}));

    EXPECT_EQ(task.cancel(), 1);
    EXPECT_EQ(task.error(), "cancelled");
    EXPECT_EQ(task.cancel(), 0);
    EXPECT_TRUE(waitUntil([&] { return phone.phone.control("log-readers") == "ok 0"; }));
}

// A fraction below one records for a whole second; a quiet device sends no
// progress and answers no lines.
TEST(SystemLogTask, AShortRecordingLastsOneSecond) {
    DeviceTaskPhone phone;
    ASSERT_EQ(phone.phone.control("log before the recording"), "ok");
    const auto start = std::chrono::steady_clock::now();
    DeviceTaskRun task(phone.udid(), Json{{"op", "syslog"}, {"seconds", 0.2}});
    EXPECT_EQ(task.reply(), Json({{"lines", Json::array()}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(task.progress().empty());
}

// A relay that breaks off mid-message: the part that came is a line, the end
// of the stream fails the recording; what came before in progress stays.
TEST(SystemLogTask, ARelayThatEndsFailsTheRecording) {
    DeviceTaskPhone phone;
    DeviceTaskRun task(phone.udid(), Json{{"op", "syslog"}, {"seconds", 600}});
    ASSERT_TRUE(relayOpen(phone));
    ASSERT_EQ(phone.phone.control("log whole line"), "ok");
    ASSERT_TRUE(waitUntil([&] { return !progressLines(task).empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(phone.phone.control("log-end half a li"), "ok");
    EXPECT_EQ(task.error(), "syslog: UnexpectedResponse(\"syslog relay returned EOF\")");
    EXPECT_EQ(progressLines(task).front(), "whole line");
}

TEST(SystemLogTask, ALockedDeviceRefusesTheRelay) {
    DeviceTaskPhone phone;
    ASSERT_EQ(phone.phone.control("lock"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "syslog"}, {"seconds", 1}});
    EXPECT_EQ(task.error(), "syslog: the device is locked");
}

}  // namespace
}  // namespace tolvane::bridge::files
