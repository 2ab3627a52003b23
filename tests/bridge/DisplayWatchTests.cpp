// The display reader and watch against a device-info service served the
// way the virtual iPhone serves it (RemoteXPC on a loopback port): the
// reading as JSON over one kept connection, and the watch's reports, each
// reading one interval after the last.
#include <gtest/gtest.h>

#include <atomic>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "Displays.h"
#include "LoopbackListener.h"
#include "RunAwaitable.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/RemoteXpcServer.h"

namespace tolvane::bridge::displays {
namespace {

using appledevice::CoreDeviceFeatureService;
using appledevice::CoreDeviceRequest;
using Clock = std::chrono::steady_clock;

// One display in the form the service sends. The name is built from the id, so id 1 becomes "Panel
// 1", the text the reader test expects back.
PlistDictionary displayEntry(std::int64_t id, bool primary) {
    PlistDictionary display;
    display.set("displayId", PropertyList(id));
    display.set("name", PropertyList(std::string("Panel ") + std::to_string(id)));
    display.set("active", PropertyList(true));
    display.set("primary", PropertyList(primary));
    return display;
}

// A device-info service whose answer lists these displays, counting its
// connections and readings.
struct DeviceInfo {
    // Filled before the server starts and not changed afterwards, so the handler reads it without
    // a lock. The two counters do change while the server runs, and are atomic for that.
    std::vector<PlistDictionary> displays;
    std::atomic<int> connections{0};
    std::atomic<int> readings{0};
    std::uint16_t port = 0;
    std::unique_ptr<appledevice::RemoteXpcServer> server;

    explicit DeviceInfo(std::vector<PlistDictionary> shown) : displays(std::move(shown)) {
        int fd = tolvane::testing::listenOnLoopback(port);
        // Runs for a connection and builds its service, so the count shows whether a reader
        // reconnects. The lambdas keep this pointer; the atomic members make DeviceInfo neither
        // copyable nor movable, so the pointer stays valid until the destructor.
        server = std::make_unique<appledevice::RemoteXpcServer>(fd, [this] {
            ++connections;
            CoreDeviceFeatureService service;
            service.on("com.apple.coredevice.feature.getdisplayinfo", [this](const CoreDeviceRequest&) {
                ++readings;
                PropertyList::Array list;
                for (const auto& display : displays) list.push_back(PropertyList(display));
                PlistDictionary info;
                info.set("displays", PropertyList(std::move(list)));
                return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(std::move(info)))};
            });
            return service.handler();
        });
        server->start();
    }
    // The server has to stop before the members go, since its handlers use the list and the
    // counters through this.
    ~DeviceInfo() { server->stop(); }

    Link link() const {
        Link::CoreDevice coreDevice;
        // The IPv4 loopback address in its IPv6-mapped form: sixteen bytes, the last four being
        // 127, 0, 0 and 1.
        coreDevice.host = asio::ip::make_address_v6("::ffff:127.0.0.1").to_bytes();
        coreDevice.device = coreDevice.host;
        return Link(coreDevice);
    }
    quellink::rsd::RsdHandshake rsd() const {
        quellink::rsd::RsdHandshake handshake;
        handshake.services["com.apple.coredevice.deviceinfo"] = quellink::rsd::RsdService{"entitlement", port, true, {}, {}};
        return handshake;
    }
};

TEST(DisplayReaderOnDevice, ReadsTheDisplaysOverOneKeptConnection) {
    DeviceInfo device({displayEntry(1, true)});
    // The device comes in as a parameter because a lambda's captures live in the lambda object,
    // not in the coroutine's frame.
    auto readings = tolvane::testing::runAwaitable([](DeviceInfo& d) -> quellink::Awaitable<std::vector<nlohmann::json>> {
        DisplayReader reader(d.link(), d.rsd());
        std::vector<nlohmann::json> out;
        out.push_back(co_await reader.read());
        out.push_back(co_await reader.read());
        co_return out;
    }(device));
    ASSERT_EQ(readings.size(), 2u);
    // The JSON library keeps object keys sorted, so this text doesn't depend on the order in which
    // displayEntry sets them.
    EXPECT_EQ(readings[0].dump(), R"({"displays":[{"active":true,"displayId":1,"name":"Panel 1","primary":true}]})");
    EXPECT_EQ(readings[1], readings[0]);
    EXPECT_EQ(device.connections, 1);
    ASSERT_TRUE(shown(readings[0]));
    EXPECT_EQ(shown(readings[0])->describe(), "1 (Panel 1)");
}

TEST(DisplayWatchOnDevice, ReportsEveryReadingFromOneIntervalOnUntilDropped) {
    DeviceInfo device({displayEntry(1, false), displayEntry(2, true)});
    auto result = tolvane::testing::runAwaitable([](DeviceInfo& d) -> quellink::Awaitable<std::vector<double>> {
        DisplayWatch::Started started = DisplayWatch::start(d.link(), d.rsd(), false);
        std::vector<double> seconds;
        auto begun = Clock::now();
        // The inner loop takes every report that is waiting, so the count may pass three before
        // this condition is checked again. That is why the size is checked with "at least".
        while (seconds.size() < 3) {
            co_await started.reports->ready();
            while (auto report = started.reports->tryTake()) {
                EXPECT_EQ((*report)["displays"].size(), 2u);
                seconds.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
            }
        }
        // Replacing the running watch with an empty one drops it here, inside the coroutine, while
        // the runtime still runs.
        started.watch = DisplayWatch();
        co_return seconds;
    }(device));
    ASSERT_GE(result.size(), 3u);
    // The first reading follows a whole slow interval; two displays make
    // the watch fast, so the next two come sooner than the first did.
    EXPECT_GE(result[0], 1.9);
    // The difference spans two intervals: with a first report at 2.0 seconds, the second and third
    // together must take less than 2.0.
    EXPECT_LT(result[2] - result[0], result[0]);
    // At least three, as a further reading may have begun before the watch was dropped.
    EXPECT_GE(device.readings, 3);
    EXPECT_EQ(device.connections, 1);
}

}  // namespace
}  // namespace tolvane::bridge::displays
