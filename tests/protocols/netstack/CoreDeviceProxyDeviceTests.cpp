// The CoreDevice proxy end to end against the virtual iPhone: usbmuxd,
// lockdown with its TLS session, the service's own TLS connection, the
// CDTunnel exchange, and then the user-space stack over that stream, whose
// packets the device hands to the kernel's TCP/IP in its tunnel namespace.
#include <gtest/gtest.h>

#include "RunAwaitable.h"
#include "VirtualIPhone.h"
#include "appledevice/KernelTunnel.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::quellink {
namespace {

using testing::runOn;

TEST(CoreDeviceProxyOnTheVirtualIPhone, TheSoftwareTunnelReachesTheDevicesKernel) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "the virtual iPhone has no network in its tunnel here: " << *reason;
    testing::VirtualIPhone phone;
    UsbmuxdAddr address(UsbmuxdAddr::UnixSocket{phone.socketPath()});
    asio::io_context io;

    auto open = [&]() -> Awaitable<CoreDeviceProxy> {
        auto connection = co_await address.connect(1);
        auto devices = co_await connection.getDevices();
        auto device = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.udid == phone.udid(); });
        if (device == devices.end()) throw std::runtime_error("the virtual iPhone is not listed");
        auto provider = device->toProvider(address, "tolvane");
        co_return co_await CoreDeviceProxy::connect(provider);
    };
    auto proxy = runOn(io, open());
    const auto info = proxy.info();
    EXPECT_EQ(info.mtu, 16000);
    EXPECT_NE(info.serverRsdPort, 0);
    EXPECT_EQ(asio::ip::make_address(info.clientAddress).is_v6(), true);

    auto endpoint = std::move(proxy).createSoftwareTunnel();
    EXPECT_EQ(endpoint.config.maxSegmentSize, 8132);
    auto stack = endpoint.start(io.get_executor());
    // The device's kernel answers a connection to its RSD port: accepted
    // when RSD serves there, refused with a reset when nothing does; never
    // left without an answer.
    auto reach = [&]() -> Awaitable<std::string> {
        try {
            auto stream = co_await stack.connect(info.serverRsdPort);
            co_return "connected";
        } catch (const IoError& error) {
            if (error.kind() == IoError::Kind::ConnectionRefused) co_return "refused";
            co_return error.debugText();
        }
    };
    auto outcome = runOn(io, reach());
    EXPECT_TRUE(outcome == "connected" || outcome == "refused") << outcome;
    // Port 1 has no service in the tunnel: the kernel refuses.
    auto refused = [&]() -> Awaitable<IoError::Kind> {
        try {
            co_await stack.connect(1);
        } catch (const IoError& error) {
            co_return error.kind();
        }
        co_return IoError::Kind::Other;
    };
    EXPECT_EQ(runOn(io, refused()), IoError::Kind::ConnectionRefused);
}

}  // namespace
}  // namespace tolvane::quellink
