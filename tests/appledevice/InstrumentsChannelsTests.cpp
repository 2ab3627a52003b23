// The channels other services add to the virtual iPhone's instruments
// server, on one connection over a socket pair, spoken to by the protocol
// library's DTX client: the simulated location, kept while its connection
// lasts and shown on the screen's description, and the announcements of
// app processes that start and end.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "RunAwaitable.h"
#include "TestSupport.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/InstrumentsServer.h"
#include "appledevice/LocationSimulationService.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/LocationSimulation.h"
#include "protocols/dtx/RemoteServer.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::appledevice {
namespace {

namespace dtx = quellink::dtx;
using quellink::Awaitable;

struct ChannelDevice {
    tolvane::testing::TempDir home;
    DeviceState state{DeviceHome(home.path() / "iphone"), DeviceIdentity{}};
    DeviceScreen screen{home.path(), "iPhone18,3"};
    ChannelDevice() { state.attachScreen(&screen); }

    // Serves one instruments connection on a thread of its own; the host's end.
    int connect() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        served.push_back(tolvane::testing::aside([this, fd = ends[1]] { return InstrumentsServer(state).serve(fd); }));
        return ends[0];
    }
    nlohmann::json shown() const { return nlohmann::json::parse(screen.describeJson()); }
    SimulatedLocation& location() { return state.part<SimulatedLocation>(); }

    std::vector<tolvane::testing::Aside<std::string>> served;
};

Awaitable<dtx::RemoteServerClient> announcedInstruments(int fd) {
    auto client = co_await dtx::RemoteServerClient::fromStream(co_await quellink::SocketStream::adopt(fd, "instruments"));
    co_await client.readMessage(0);
    co_return client;
}

TEST(InstrumentsChannels, ALocationHoldsWhileItsConnectionLastsAndShowsOnTheScreen) {
    ChannelDevice device;
    const int first = device.connect();
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await announcedInstruments(first);
        auto location = co_await dtx::LocationSimulationClient::create(client);
        co_await location.set(48.8566, 2.3522);
        EXPECT_EQ(device.location().current(), (SimulatedLocation::Position{48.8566, 2.3522}));
        EXPECT_EQ(device.shown()["location"], (nlohmann::json{{"latitude", 48.8566}, {"longitude", 2.3522}}));
        co_await location.clear();
        EXPECT_EQ(device.location().current(), std::nullopt);
        EXPECT_FALSE(device.shown().contains("location"));
        co_await location.set(-33.5, 151);
    }());
    // The connection is gone, and the position with it.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !device.location().current(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(device.shown().contains("location"));
    const auto described = nlohmann::json::parse(device.location().describeJson());
    EXPECT_EQ(described["sets"], 2);
    EXPECT_EQ(described["clears"], 1);
    EXPECT_EQ(described["location"], nullptr);
}

TEST(InstrumentsChannels, AnotherConnectionsEndLeavesTheLocationAlone) {
    ChannelDevice device;
    const int holder = device.connect();
    const int other = device.connect();
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto holding = co_await announcedInstruments(holder);
        auto location = co_await dtx::LocationSimulationClient::create(holding);
        co_await location.set(10, 20);
        {
            auto passing = co_await announcedInstruments(other);
            auto seen = co_await dtx::LocationSimulationClient::create(passing);
            (void)seen;
        }
        // The other connection's server ends (its channel with it) once the
        // client's reader has wound down on this runtime.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (device.served.at(1).wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            co_await quellink::sleepFor(std::chrono::milliseconds(20));
        EXPECT_EQ(device.served.at(1).wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(device.location().current(), (SimulatedLocation::Position{10, 20}));
    }());
}

// The fields of an announcement message.
nlohmann::json announcedFields(const dtx::Message& message) {
    nlohmann::json out;
    out["selector"] = message.data && message.data->string() ? *message.data->string() : "";
    const auto fields = dtx::unarchive(message.aux.value().values.at(0).bytes());
    for (const auto& [key, value] : *fields.dictionary()) {
        if (value.string()) out[key] = *value.string();
        if (value.int64()) out[key] = *value.int64();
    }
    return out;
}

TEST(InstrumentsChannels, AppProcessesThatStartAndEndAreAnnouncedOnceEnabled) {
    ChannelDevice device;
    const int fd = device.connect();
    auto& processes = device.state.processes();
    const auto before = processes.launch("com.example.early", "Early");
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await announcedInstruments(fd);
        auto channel = co_await client.makeChannel("com.apple.instruments.server.services.mobilenotifications");
        std::vector<dtx::AuxValue> on{dtx::AuxValue::array(dtx::archive(PropertyList(true)))};
        // With a reply: the announcements are on once it comes.
        co_await channel.callMethod(PropertyList("setApplicationStateNotificationsEnabled:"), std::move(on), true);
        co_await client.readMessage(channel.channelCode);

        const auto pid = processes.launch("com.example.sample");
        processes.kill(before);
        processes.kill(pid);
        const auto started = announcedFields(co_await client.readMessage(channel.channelCode));
        const auto endedEarly = announcedFields(co_await client.readMessage(channel.channelCode));
        const auto ended = announcedFields(co_await client.readMessage(channel.channelCode));
        EXPECT_EQ(started, (nlohmann::json{{"selector", "applicationStateNotification:"},
                                           {"appName", "Sample"},
                                           {"displayID", "com.example.sample"},
                                           {"execName", "sample"},
                                           {"pid", pid},
                                           {"state_description", "Running"}}))
            << started.dump();
        EXPECT_EQ(endedEarly["pid"], before);
        EXPECT_EQ(endedEarly["appName"], "Early");
        EXPECT_EQ(endedEarly["state_description"], "Terminated");
        EXPECT_EQ(ended["pid"], pid);
        EXPECT_EQ(ended["state_description"], "Terminated");
    }());
}

}  // namespace
}  // namespace tolvane::appledevice
