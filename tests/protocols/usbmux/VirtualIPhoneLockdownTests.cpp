// The asynchronous usbmuxd client, lockdown with its TLS upgrade and the
// generic service start against the virtual iPhone: its own usbmuxd, its
// lockdown (OpenSSL as the TLS server) and its started services.
#include <gtest/gtest.h>

#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "UsbmuxdDeviceProvider.h"
#include "VirtualIPhone.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::quellink {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::VirtualIPhone;

Awaitable<UsbmuxdProvider> phoneProvider(std::string socketPath) {
    return testing::onlyDeviceProvider(std::move(socketPath), "tolvane");
}

TEST(VirtualIPhoneLockdown, ListedOverUsbAndTalkedToThroughATlsSession) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    options.ios = "27.0";
    VirtualIPhone phone(options);
    struct Seen {
        UsbmuxdDevice device;
        PropertyList version;
        PropertyList name;
        PropertyList udid;
        bool legacy;
        std::optional<std::string> sessionId;
        std::string serviceStream;
        std::optional<std::string> serviceUdid;
    };
    auto seen = runAwaitable([](std::string socketPath) -> Awaitable<Seen> {
        auto addr = UsbmuxdAddr::parse(socketPath);
        auto listing = co_await addr.connect(0);
        auto devices = co_await listing.getDevices();
        auto provider = co_await phoneProvider(socketPath);
        auto lockdown = co_await LockdownClient::connect(provider);
        // Before the session only the basic facts are readable.
        auto version = co_await lockdown.getValue(std::string("ProductVersion"), std::nullopt);
        bool legacy = co_await lockdown.startSession(co_await provider.getPairingFile());
        auto name = co_await lockdown.getValue(std::string("DeviceName"), std::nullopt);
        auto udid = co_await lockdown.getValue(std::string("UniqueDeviceID"), std::nullopt);
        // A service that wants TLS on its own port, started the generic way.
        auto service =
            co_await startLockdownService(provider, "com.apple.internal.devicecompute.CoreDeviceProxy");
        co_return Seen{devices.at(0), version, name, udid, legacy, lockdown.sessionId(),
                       service.socket() ? service.socket()->debugText() : "", service.udid()};
    }(phone.socketPath()));
    EXPECT_TRUE(seen.device.connectionType.isUsb());
    EXPECT_EQ(seen.device.udid, phone.udid());
    EXPECT_EQ(seen.version, PropertyList("27.0"));
    EXPECT_FALSE(seen.legacy);
    EXPECT_TRUE(seen.sessionId);
    EXPECT_EQ(seen.name, PropertyList("Lab iPhone"));
    EXPECT_EQ(seen.udid, PropertyList(phone.udid()));
    EXPECT_TRUE(seen.serviceStream.starts_with("TlsStream { role: client")) << seen.serviceStream;
    EXPECT_EQ(seen.serviceUdid, phone.udid());
}

TEST(VirtualIPhoneLockdown, TheDevicesOwnRefusalsArriveAsTheirKinds) {
    VirtualIPhone phone;
    auto unknownService = [](std::string socketPath) -> Awaitable<void> {
        auto provider = co_await phoneProvider(socketPath);
        co_await startLockdownService(provider, "com.vantorel.no.such.service");
    };
    EXPECT_EQ(awaitQuellinkFailure(unknownService(phone.socketPath())).debugText(),
              "UnknownErrorType(\"InvalidService\")");

    auto withoutSession = [](std::string socketPath) -> Awaitable<void> {
        auto provider = co_await phoneProvider(socketPath);
        auto lockdown = co_await LockdownClient::connect(provider);
        co_await lockdown.startService("com.apple.internal.devicecompute.CoreDeviceProxy");
    };
    EXPECT_EQ(awaitQuellinkFailure(withoutSession(phone.socketPath())).debugText(), "SessionInactive");

    // A record the device doesn't hold: lockdown asks its user again.
    auto stranger = [](std::string socketPath) -> Awaitable<void> {
        auto provider = co_await phoneProvider(socketPath);
        auto lockdown = co_await LockdownClient::connect(provider);
        auto record = co_await provider.getPairingFile();
        record.hostId = "00000000-0000-4000-8000-000000000000";
        co_await lockdown.startSession(record);
    };
    EXPECT_EQ(awaitQuellinkFailure(stranger(phone.socketPath())).debugText(), "InvalidHostID");
}

TEST(VirtualIPhoneLockdown, AnUntrustedHostHasNoPairRecord) {
    VirtualIPhone::Options options;
    options.trust = VirtualIPhone::Trust::leaveAlone;
    VirtualIPhone phone(options);
    auto pairing = [](std::string socketPath) -> Awaitable<void> {
        auto provider = co_await phoneProvider(socketPath);
        co_await provider.getPairingFile();
    };
    EXPECT_EQ(awaitQuellinkFailure(pairing(phone.socketPath())).debugText(),
              "UnexpectedResponse(\"missing PairRecordData in pair record response\")");
}

}  // namespace
}  // namespace tolvane::quellink
