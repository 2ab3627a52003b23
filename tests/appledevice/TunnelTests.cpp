// Through the virtual iPhone's CoreDevice proxy with the host's own
// protocol library: the tunnel's packets reach the kernel's TCP/IP in the
// device's namespace, where RSD lists the services and lockdown answers as
// RSD offers it.
#include <gtest/gtest.h>

#include "RunAwaitable.h"
#include "VirtualIPhone.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/RsdService.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::testing {
namespace {

using namespace tolvane::quellink;

// Opens TCP connections to device ports through the user-space stack.
class StackPorts : public RsdProvider {
  public:
    explicit StackPorts(netstack::StackHandle& stack) : stack_(stack) {}
    Awaitable<OwnedStream> connectToServicePort(std::uint16_t port) override { return stack_.connect(port); }

  private:
    netstack::StackHandle& stack_;
};

TEST(VirtualIPhoneTunnel, RsdAndLockdownAnswerInsideTheCoreDeviceTunnel) {
    if (const auto why = appledevice::KernelTunnel::unavailableReason()) GTEST_SKIP() << *why;
    VirtualIPhone phone;
    struct Seen {
        TunnelInfo info;
        rsd::RsdHandshake handshake;
        PropertyList udid;
        PropertyList serial;
    };
    // A second tunnel after the first has ended finds everything afresh.
    for (int tunnel = 1; tunnel <= 2; ++tunnel) {
        SCOPED_TRACE("tunnel " + std::to_string(tunnel));
        const auto seen = runAwaitable([&]() -> Awaitable<Seen> {
            Seen seen;
            const UsbmuxdAddr address(UsbmuxdAddr::UnixSocket{phone.socketPath()});
            auto usbmuxd = co_await address.connect(0);
            const auto devices = co_await usbmuxd.getDevices();
            if (devices.empty()) throw std::runtime_error("usbmuxd lists no device");
            auto provider = devices.front().toProvider(address, "tunnel-test");
            auto proxy = co_await CoreDeviceProxy::connect(provider);
            seen.info = proxy.info();
            auto stack = std::move(proxy).createSoftwareTunnel().start(co_await asio::this_coro::executor);
            StackPorts ports(stack);
            seen.handshake =
                co_await rsd::RsdHandshake::create(co_await stack.connect(seen.info.serverRsdPort));
            auto lockdown = co_await seen.handshake.connect<LockdownClient>(ports);
            seen.udid = co_await lockdown.getValue("UniqueDeviceID", std::nullopt);
            seen.serial = co_await lockdown.getValue("SerialNumber", std::nullopt);
            co_return seen;
        }());
        EXPECT_EQ(seen.info.serverRsdPort, appledevice::RsdService::port);
        EXPECT_EQ(seen.info.mtu, 16000);
        EXPECT_EQ(seen.info.netmask, "ffff:ffff:ffff:ffff::");
        EXPECT_TRUE(seen.handshake.services.count("com.apple.mobile.lockdown.remote.trusted"));
        EXPECT_EQ(seen.handshake.properties.at("UniqueDeviceID"), PropertyList(phone.udid()));
        EXPECT_EQ(seen.udid, PropertyList(phone.udid()));
        // Trusted through the tunnel: what needs a session is readable.
        EXPECT_NE(seen.serial.string(), nullptr);
    }
}

}  // namespace
}  // namespace tolvane::testing
