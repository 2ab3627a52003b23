// Remote pairing over USB: the virtual iPhone's lockdown service
// "com.apple.dt.remotepairingdeviced.lockdown", reached through its usbmuxd,
// with the PIN read off its screen through the control channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "VirtualIPhone.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/remotepairing/RemotePairingClient.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::VirtualIPhone;

Awaitable<RemotePairingClient> lockdownClient(std::string socketPath) {
    auto addr = UsbmuxdAddr::parse(socketPath);
    auto connection = co_await addr.connect(0);
    auto devices = co_await connection.getDevices();
    if (devices.size() != 1) throw QuellinkError(QuellinkError::Kind::DeviceNotFound);
    auto provider = devices[0].toProvider(addr, "tolvane");
    auto service = co_await startLockdownService(provider, RemotePairingLockdownService::serviceName);
    co_return RemotePairingLockdownService::intoClient(std::move(service), "Tolvane");
}

// The PIN as the device's screen shows it while it pairs.
std::string shownPin(const VirtualIPhone& phone) {
    auto answer = phone.control("screen");
    if (answer.rfind("ok ", 0) != 0) return "";
    auto shown = nlohmann::json::parse(answer.substr(3));
    if (!shown.contains("alert") || shown["alert"]["title"] != "Pairing Code") return "";
    return shown["alert"]["message"].get<std::string>();
}

TEST(LockdownPairing, PairsWithTheShownPinThenVerifiesOnANewConnection) {
    VirtualIPhone phone;
    auto identity = RpPairingFile::generate("Tolvane lockdown test");
    std::string pin;
    runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await lockdownClient(phone.socketPath());
        co_await client.attemptPairVerify();
        // Pair-verify of an identity the device doesn't know fails first, as
        // the tunnel preparation expects.
        auto unknown = identity;
        bool refused = false;
        try {
            co_await client.validatePairing(unknown);
        } catch (const QuellinkError&) {
            refused = true;
        }
        EXPECT_TRUE(refused);
        RemotePairingClient::PinSource read = [&]() -> Awaitable<std::string> {
            pin = shownPin(phone);
            co_return pin;
        };
        co_await client.pair(identity, read);
    }());
    EXPECT_EQ(pin, fixedPairingPin);
    ASSERT_TRUE(identity.devicePublicKey);
    EXPECT_EQ(phone.control("screen").find("Pairing Code"), std::string::npos);

    runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await lockdownClient(phone.socketPath());
        co_await client.attemptPairVerify();
        co_await client.validatePairing(identity);
        EXPECT_EQ(client.sharedKey().size(), 32u);
    }());

    // Over USB there is no tunnel listener to ask for.
    auto error = awaitQuellinkFailure([&]() -> Awaitable<void> {
        auto client = co_await lockdownClient(phone.socketPath());
        co_await client.attemptPairVerify();
        co_await client.validatePairing(identity);
        co_await client.createTcpListener();
    }());
    EXPECT_EQ(error.text().rfind("missing createListener.port in response: ", 0), 0u) << error.debugText();
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
