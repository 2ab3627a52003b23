// A device that agents' calls name on their own threads is marked as used
// on the main thread: every note that came meanwhile in one turn, each
// device once, with the time of its latest note; on the main thread itself
// at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appmodel/ToolCallService.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"

using namespace tolvane;
using namespace std::chrono_literals;

TEST(ToolCallServiceUses, CallsOnOtherThreadsMarkEachDeviceOnceInOneTurnOfTheMainThread) {
    MainQueue::drain();  // this thread is the main thread
    const auto clock = std::make_shared<ManualClock>();
    ToolCallService service(ToolCallService::Needs{nullptr, true, nullptr, clock, {}});
    std::map<std::string, int> told;
    service.onUse = [&](const DeviceRecord& device) { ++told[device.udid.text()]; };
    const DeviceRecord phone("A", "Phone A"), tablet("B", "Tablet B");

    std::vector<std::thread> agents;
    for (int agent = 0; agent < 8; ++agent)
        agents.emplace_back([&] {
            for (int call = 0; call < 200; ++call) service.noteUse(call % 2 ? phone : tablet);
        });
    for (auto& agent : agents) agent.join();
    clock->advance(5s);
    const auto later = clock->now();
    std::thread([&] { service.noteUse(phone); }).join();
    EXPECT_TRUE(told.empty()) << "marked off the main thread";

    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(told, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
    EXPECT_EQ(service.lastToolUse.at("A"), later);
    EXPECT_EQ(service.lastToolUse.at("B"), later - 5s);

    // Noted on the main thread, the device is marked before the call goes on.
    clock->advance(1s);
    service.noteUse(tablet);
    EXPECT_EQ(told.at("B"), 2);
    EXPECT_EQ(service.lastToolUse.at("B"), clock->now());
    EXPECT_EQ(MainQueue::drain(), 0);
}
