#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorHIDConnection.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorPoseConnection.h"
#include "simulator/SimulatorServiceConnection.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using testing::HostedAnswer;
using testing::HostedReply;
using testing::HostedSimulatorPlatform;
using testing::LoggedInfo;


struct HostedServices : testing::InstalledHostedPlatform {
    std::shared_ptr<testing::HostedDevice> hosted = platform->addDevice();
    SimDevice device{hosted};
};

TEST(SimulatorServiceConnectionQueue, LabelEndsInTheLastPartOfTheService) {
    struct Case {
        const char* service;
        const char* label;
    } cases[] = {
        {"com.apple.coredevice.feature.remote.hid.digitizer", "tolvane.simulator.digitizer"},
        {"com.apple.coredevice.feature.getdisplayinfo", "tolvane.simulator.getdisplayinfo"},
        {"PurpleWorkspacePort", "tolvane.simulator.PurpleWorkspacePort"},
        {"", "tolvane.simulator.service"},
        {"...", "tolvane.simulator.service"},
        {"a.hid.", "tolvane.simulator.hid"},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorServiceConnection::queueLabel(c.service), c.label) << c.service;

    HostedServices sim;
    sim.hosted->addService(digitizerService);
    SimulatorServiceConnection connection(sim.device, digitizerService);
    EXPECT_EQ(connection.queue().label(), "tolvane.simulator.digitizer");
}

TEST(SimulatorServiceConnectionRequest, RepliesErrorsAndTimeOutsEachGiveTheirText) {
    testing::ScopedManualClock clock;
    const std::string service = "com.example.answers";
    struct Case {
        const char* name;
        std::function<void(const XpcValue&, HostedReply)> answer;
        double timeout;
        std::string expected;
    } cases[] = {
        {"answered", [](const XpcValue& m, HostedReply r) { r({priv::XpcEvent::message, m}); }, 1, "(no failure)"},
        {"error with a description",
         [](const XpcValue&, HostedReply r) {
             r({priv::XpcEvent::connectionInvalid,
                XpcValue::dictionary({{priv::xpcErrorDescriptionKey, XpcValue::string("Connection invalid")}})});
         },
         1, "The simulator's " + service + " didn't answer (Connection invalid)"},
        {"error without one",
         [](const XpcValue&, HostedReply r) { r({priv::XpcEvent::connectionInterrupted, XpcValue::dictionary()}); }, 1,
         "The simulator's " + service + " didn't answer"},
        {"half a second of silence", [](const XpcValue&, HostedReply) {}, 0.5,
         "The simulator's " + service + " didn't answer within 0 s"},
        {"four seconds of silence", [](const XpcValue&, HostedReply) {}, 4,
         "The simulator's " + service + " didn't answer within 4 s"},
    };
    for (const auto& c : cases) {
        HostedServices sim;
        sim.hosted->addService(service)->setAnswer(c.answer);
        SimulatorServiceConnection connection(sim.device, service);
        testing::ManualClockRunner runner(clock.get());
        const auto request = XpcValue::dictionary({{"ask", XpcValue::string(c.name)}});
        EXPECT_EQ(testing::errorMessage([&] { EXPECT_EQ(connection.request(request, c.timeout), request); }), c.expected)
            << c.name;
    }
}

TEST(SimulatorServiceConnectionRequest, AReplyAfterTheTimeOutIsDropped) {
    testing::ScopedManualClock clock;
    HostedServices sim;
    Waiter<HostedReply> held;
    sim.hosted->addService("com.example.late")->setAnswer([held](const XpcValue&, HostedReply reply) {
        held.resolve(std::move(reply));
    });
    SimulatorServiceConnection connection(sim.device, "com.example.late");
    {
        testing::ManualClockRunner runner(clock.get());
        EXPECT_EQ(testing::errorMessage([&] { connection.request(XpcValue::dictionary(), 2); }),
                  "The simulator's com.example.late didn't answer within 2 s");
    }
    tolvane::testing::within(held, "the held reply")({priv::XpcEvent::message, XpcValue::dictionary()});
    // The next request is answered on its own account.
    sim.hosted->service("com.example.late")->setAnswer([](const XpcValue& m, HostedReply r) {
        r({priv::XpcEvent::message, m});
    });
    const auto second = XpcValue::dictionary({{"n", XpcValue::uint64(2)}});
    EXPECT_EQ(connection.request(second, 2), second);
}

TEST(SimulatorServiceConnectionInvalid, OnlyAnInvalidConnectionClosesIt) {
    HostedServices sim;
    auto service = sim.hosted->addService(digitizerService);
    SimulatorServiceConnection connection(sim.device, digitizerService);
    const auto touch = SimulatorHIDEvent{SimulatorHIDEvent::Digitizer{0.5, 0.5}};
    connection.send(touch.message(0, digitizerService));

    sim.hosted->endConnections(digitizerService, priv::XpcEvent::connectionInterrupted);
    // The same serial queue ran the interruption before this request's reply.
    connection.request(XpcValue::dictionary(), 5);
    EXPECT_FALSE(connection.invalid());
    connection.send(touch.message(0, digitizerService));
    EXPECT_EQ(service->received().size(), 3u);

    sim.hosted->endConnections(digitizerService, priv::XpcEvent::connectionInvalid);
    ASSERT_TRUE(testing::waitUntil([&] { return connection.invalid(); }));
    const std::string closed = "The simulator's " + std::string(digitizerService) + " connection closed";
    EXPECT_EQ(testing::errorMessage([&] { connection.send(touch.message(0, digitizerService)); }), closed);
    EXPECT_EQ(testing::errorMessage([&] { connection.request(XpcValue::dictionary(), 5); }), closed);
    EXPECT_EQ(service->received().size(), 3u) << "nothing more was sent";
}

TEST(SimulatorHIDConnectionOpen, ChoosesTheServiceByPlatformAndProvesItWithABarrier) {
    testing::ScopedManualClock clock;
    struct Case {
        SimulatorPlatform platform;
        const char* service;
    } cases[] = {
        {SimulatorPlatform::iOS, digitizerService},
        {SimulatorPlatform::watchOS, digitizerService},
        {SimulatorPlatform::tvOS, digitizerService},
        {SimulatorPlatform::visionOS, buttonService},
    };
    for (const auto& c : cases) {
        HostedServices sim;
        auto digitizer = sim.hosted->addService(digitizerService);
        auto button = sim.hosted->addService(buttonService);
        LoggedInfo logged;
        testing::ManualClockRunner runner(clock.get());
        auto hid = SimulatorHIDConnection::open(sim.device, c.platform, 6);
        EXPECT_EQ(hid->connection->service(), c.service);
        EXPECT_EQ(hid->target.get(), 0u);
        auto used = std::string(c.service) == digitizerService ? digitizer : button;
        EXPECT_EQ(used->received(), std::vector<XpcValue>{barrierMessage(c.service)});
        // The barrier's time-out also sleeps until its reply comes, so the
        // clock may run on while a loaded machine answers: only the pause's
        // lower bound holds. One barrier received means no retry.
        EXPECT_GE(runner.advanced(), std::chrono::milliseconds(200)) << "a pause after the barrier";
        EXPECT_TRUE(logged.lines().empty()) << "no failed attempt";
    }
}

TEST(SimulatorHIDConnectionOpen, RetriesThreeSecondsApartAndLogsEachAttempt) {
    testing::ScopedManualClock clock;
    const std::string reason = "CoreSimulator failed to look up " + std::string(digitizerService) + ": not yet";
    struct Case {
        const char* name;
        int attempts;
        int failures;
        std::chrono::milliseconds waited;
        std::string error;
    } cases[] = {
        {"one attempt, failing", 1, 1, std::chrono::milliseconds(0), reason},
        {"ready at the third", 6, 2, std::chrono::milliseconds(6200), "(no failure)"},
        {"never ready", 3, 3, std::chrono::milliseconds(6000), reason},
    };
    for (const auto& c : cases) {
        HostedServices sim;
        sim.hosted->addService(digitizerService);
        sim.platform->faults.raise("lookup", priv::PlatformException("NSMachPortException", "not yet"), c.failures);
        LoggedInfo logged;
        testing::ManualClockRunner runner(clock.get());
        EXPECT_EQ(testing::errorMessage([&] { SimulatorHIDConnection::open(sim.device, SimulatorPlatform::iOS, c.attempts); }),
                  c.error)
            << c.name;
        std::vector<std::string> expected;
        for (int n = 1; n <= std::min(c.failures, c.attempts); ++n)
            expected.push_back("simulator input not ready (attempt " + std::to_string(n) + " of " +
                               std::to_string(c.attempts) + "): " + reason);
        EXPECT_EQ(logged.lines(), expected) << c.name;
        // Failed look-ups set no time-out; an answered barrier's time-out sleeps until its reply.
        if (c.failures >= c.attempts)
            EXPECT_EQ(runner.advanced(), c.waited) << c.name;
        else
            EXPECT_GE(runner.advanced(), c.waited) << c.name;
    }
}

TEST(SimulatorPoseConnectionOpen, OpensEvenWhenItsBarrierGoesUnanswered) {
    testing::ScopedManualClock clock;
    HostedServices sim;
    auto pose = sim.hosted->addService(vendorDefinedService);
    pose->setAnswer([](const XpcValue&, HostedReply) {});
    testing::ManualClockRunner runner(clock.get());
    auto opened = SimulatorPoseConnection::open(sim.device);
    EXPECT_EQ(opened->connection->service(), vendorDefinedService);
    EXPECT_EQ(pose->received(), std::vector<XpcValue>{barrierMessage(vendorDefinedService)});
    EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(2200));

    sim.hosted->refuseService(vendorDefinedService, std::nullopt);
    EXPECT_EQ(testing::errorMessage([&] { SimulatorPoseConnection::open(sim.device); }),
              "The simulator doesn't offer " + std::string(vendorDefinedService));
}

}  // namespace
}  // namespace tolvane
