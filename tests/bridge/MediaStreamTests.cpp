// A screen stream started in the test against the virtual iPhone's own
// display service on ::1: the stream runs for this session, a stop
// releases it once and says so once, and the stopped stream is nobody's.
#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

#include "BridgeRecorder.h"
#include "LoopbackTunnelServices.h"
#include "RunAwaitable.h"
#include "ScreenStream.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DisplayService.h"

namespace tolvane::bridge::stream {
namespace {

using bridge::testing::BridgeRecorder;

// The stream's owner and the device's stream count are read while it runs and again after two
// stops, then compared in one list once the coroutine has finished, so both the values and their
// order count.
TEST(MediaStream, RunsForThisSessionAndAStopReleasesItOnce) {
    tolvane::testing::TempDir screenHome;
    appledevice::DeviceScreen screen{screenHome.path(), "iPhone18,3"};
    tolvane::testing::LoopbackTunnelServices device(appledevice::TunnelServiceRegistry::builtIn());
    // The device is handed a pointer to the screen, so the screen is declared first and, being
    // destroyed in reverse order, outlives it.
    device.state().attachScreen(&screen);
    BridgeRecorder recorder;
    Callbacks callbacks = recorder.callbacks();
    std::vector<std::string> owners;
    tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<void> {
        Link::CoreDevice coreDevice;
        // Host and device are both the loopback address, so the link reaches the test's own server
        // at the port given by `rsdPort`.
        coreDevice.host = asio::ip::make_address_v6("::1").to_bytes();
        coreDevice.device = coreDevice.host;
        Link link(coreDevice);
        quellink::OwnedStream rsdStream = co_await link.connectToServicePort(device.rsdPort());
        quellink::rsd::RsdHandshake rsd = co_await quellink::rsd::RsdHandshake::create(std::move(rsdStream));
        Uuid session = Uuid::random();
        displays::Shown display;
        Media media = co_await Media::start(link, rsd, callbacks, display, session, true);
        EXPECT_EQ(media.profile(), Profile::Standard);
        // The session's UUID doubles as the stream's identifier, which is how the owner can be
        // told apart as this session.
        EXPECT_EQ(Uuid::parse(media.streamId()), session);
        owners.push_back(ownerName(co_await media.owner()));
        owners.push_back(std::to_string(device.state().mediaStreams().list().size()));
        co_await media.stop();
        co_await media.stop();  // released already: nothing more
        owners.push_back(ownerName(co_await media.owner()));
        owners.push_back(std::to_string(device.state().mediaStreams().list().size()));
    }());
    EXPECT_EQ(owners, (std::vector<std::string>{"Us", "1", "Nobody", "0"}));
    std::vector<std::string> logs = recorder.events(TB_EVENT_LOG);
    // Two stops but one log line: the second stop must stay silent as well as harmless.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "0 screen stream released on the device"), 1) << logs.size();
    std::vector<std::string> info = recorder.events(TB_EVENT_STREAM_INFO);
    ASSERT_EQ(info.size(), 1u);
    // Finding the prefix at position 0 checks only how the event begins, so the rest of the JSON
    // may vary.
    EXPECT_EQ(info[0].rfind("5 {\"codec\":\"hevc\"", 0), 0u) << info[0];
}

}  // namespace
}  // namespace tolvane::bridge::stream
