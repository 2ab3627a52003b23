// The guard around platform calls, and notification states read and set
// through the simulator's notifyutil.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "RecordingXcrun.h"
#include "Refusal.h"
#include "StandInSimulators.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "private/PlatformException.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorNotifications.h"

namespace tolvane {
namespace {

using priv::PlatformException;

std::string guardedFailure(const std::function<void()>& body) {
    return testing::plainFailure([&] { CoreSimulator::catchingExceptions("read the simulator's UDID", body); });
}

TEST(CoreSimulatorCalls, PlatformExceptionsBecomeErrorsNamingTheCall) {
    struct Case {
        PlatformException raised;
        const char* message;
    };
    const Case cases[] = {
        {{"NSInvalidArgumentException", "the device is gone"},
         "CoreSimulator failed to read the simulator's UDID: the device is gone"},
        {{"NSInternalInconsistencyException", ""},
         "CoreSimulator failed to read the simulator's UDID: NSInternalInconsistencyException"},
    };
    for (const auto& c : cases) EXPECT_EQ(guardedFailure([&] { throw c.raised; }), c.message);
}

TEST(CoreSimulatorCalls, TheBodysOwnErrorsPassUnchanged) {
    try {
        CoreSimulator::catchingExceptions("find the simulator", []() -> int {
            throw TolvaneError("No simulator 1234", ToolErrorCode::deviceNotFound);
        });
        FAIL() << "no error";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "No simulator 1234");
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotFound);
    }
    EXPECT_THROW(CoreSimulator::catchingExceptions("watch the screen", [] { throw CancellationError(); }),
                 CancellationError);
    EXPECT_THROW(CoreSimulator::catchingExceptions("read the screen", [] { throw std::out_of_range("x"); }),
                 std::out_of_range);
}

TEST(CoreSimulatorCalls, ValuesComeBackFromOneRunOnTheCallersThread) {
    int runs = 0;
    auto caller = std::this_thread::get_id();
    std::uint64_t port = CoreSimulator::catchingExceptions("look up PurpleWorkspacePort", [&]() -> std::uint64_t {
        ++runs;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        return 0x1703;
    });
    EXPECT_EQ(port, 0x1703u);
    EXPECT_EQ(runs, 1);

    auto none = CoreSimulator::catchingExceptions("read the simulator's data folder",
                                                  []() -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(none, std::nullopt);
    auto moved = CoreSimulator::catchingExceptions("open the simulator list",
                                                   [] { return std::make_unique<int>(5); });
    EXPECT_EQ(*moved, 5);
    bool ran = false;
    CoreSimulator::catchingExceptions("stop watching simulators", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SimulatorNotifyState, ReadFromTheAnswer) {
    const std::string max = "18446744073709551615";
    struct Case {
        std::string output;
        std::optional<std::uint64_t> state;
    };
    const Case cases[] = {
        {"com.apple.UIKit.SimulatorSlowMotionAnimationState 1\n", 1},
        {"warning: something odd\ncom.apple.UIKit.SimulatorSlowMotionAnimationState 1\n", 1},
        {"\r\n\n  name   7  \n", 7},            // repeated blanks and empty lines dropped
        {"other 3\u2028name 4", 3},            // any line break splits, the first match wins
        {"a b 5\nname 6", 6},                  // three words don't count
        {"name 2x\nname -1\nname +1\n", std::nullopt},
        {"com.apple.UIKit.SimulatorSlowMotionAnimationState on", std::nullopt},
        {"", std::nullopt},
        {"name " + max, 18446744073709551615ull},
        {"name 18446744073709551616", std::nullopt},
        {"name\t1", std::nullopt},            // a tab is no blank
        {"9 9", 9},                             // the first word is not compared with the name
    };
    for (const auto& c : cases) EXPECT_EQ(notifyStateFromOutput(c.output), c.state) << c.output;
}

TEST(SimulatorNotifyState, CommandLines) {
    testing::RecordingXcrun xcrun;
    xcrun.answer("simctl spawn UDID notifyutil", "com.example.state 12\n");
    EXPECT_EQ(simulatorNotifyState("UDID", "com.example.state"), 12u);
    setSimulatorNotifyState("UDID", "com.example.state", 18446744073709551615ull);
    auto calls = xcrun.argumentLists();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"simctl", "spawn", "UDID", "notifyutil", "-g", "com.example.state"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"simctl", "spawn", "UDID", "notifyutil", "-s", "com.example.state",
                                                  "18446744073709551615", "-p", "com.example.state"}));

    xcrun.answer("simctl spawn UDID notifyutil", "com.example.state unknown\n");
    EXPECT_EQ(testing::plainFailure([] { simulatorNotifyState("UDID", "com.example.state"); }),
              "The simulator didn't say what com.example.state is set to");
    // A spawn that fails is the run's own failure.
    xcrun.answer("simctl spawn UDID notifyutil", "", 1, "Invalid device state\n");
    EXPECT_THROW(simulatorNotifyState("UDID", "com.example.state"), Simctl::Failure);
}

TEST(SimulatorNotifyState, SetThenReadInsideTheStandIn) {
    testing::StandInSimulators sims;
    auto udid = sims.create("Notify");
    sims.boot(udid);
    const std::string name = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    EXPECT_EQ(simulatorNotifyState(udid, name), 0u);
    setSimulatorNotifyState(udid, name, 1);
    EXPECT_EQ(simulatorNotifyState(udid, name), 1u);
    auto notify = nlohmann::json::parse(testing::readFile(sims.home() / "devices" / udid / "runtime" / "notify.json"));
    EXPECT_EQ(notify[name]["posts"], 1);  // set, then posted
    sims.shutdown(udid);
}

}  // namespace
}  // namespace tolvane
