#include "RpTunnel.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include <asio/this_coro.hpp>

#include "Callbacks.h"
#include "DeviceLinks.h"
#include "RpPairingStore.h"
#include "StepFailure.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/remotepairing/RemotePairingClient.h"
#include "protocols/remotepairing/RpPairingFile.h"
#include "protocols/remotepairing/TlsPskTunnel.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::bridge::rpTunnel {

namespace {

using quellink::remotepairing::RemotePairingClient;
using quellink::remotepairing::RemotePairingLockdownService;
using quellink::remotepairing::RpPairingFile;
using quellink::remotepairing::RpPairingSocket;

constexpr auto controlConnectLimit = std::chrono::seconds(3);
constexpr auto attemptLimit = std::chrono::seconds(8);
constexpr auto preparationPause = std::chrono::seconds(3);
constexpr auto preparationLimit = std::chrono::seconds(20);
constexpr const char* hostName = "Tolvane";

// Runs one step of the attempt; its failure becomes "<step>: <diagnostic>".
template <class T>
quellink::Awaitable<T> attemptStep(const char* name, quellink::Awaitable<T> operation) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    throw AttemptFailure(std::string(name) + ": " + libraryDiagnostic(failure));
}

quellink::Awaitable<quellink::OwnedStream> connectListener(asio::ip::address address, std::uint16_t port) {
    try {
        co_return co_await quellink::SocketStream::connectTcp(address.to_string(), port);
    } catch (const quellink::IoError& error) {
        throw AttemptFailure(std::string("tunnel: ") + error.what());
    }
}

quellink::Awaitable<quellink::rsd::RsdHandshake> rsdThrough(netstack::StackHandle& stack, std::uint16_t port) {
    auto stream = co_await attemptStep("RSD", stack.connect(port));
    co_return co_await attemptStep("RSD handshake", quellink::rsd::RsdHandshake::create(std::move(stream)));
}

// An attempt's work after the control connection: pair-verify, the tunnel
// listener, TLS-PSK and the CDTunnel exchange, the stack, RSD.
quellink::Awaitable<OwnTunnel> bringUp(quellink::OwnedStream control, asio::ip::address address,
                                       DeviceIdentifier udid, const RpPairingFile& record) {
    auto client = std::make_shared<RemotePairingClient>(RpPairingSocket(std::move(control), "host"), hostName);
    co_await attemptStep("pair-verify", client->attemptPairVerify());
    co_await attemptStep("our pairing isn't accepted", client->validatePairing(record));
    const auto listener = co_await attemptStep("tunnel listener", client->createTcpListener());
    auto connection = co_await connectListener(address, std::uint16_t(listener & 0xFFFF));
    auto tunnel = co_await attemptStep("tunnel", quellink::remotepairing::connectTlsPskTunnelNative(std::move(connection),
                                                                                            client->sharedKey()));
    const auto info = tunnel.info();
    std::error_code invalid;
    const auto local = asio::ip::make_address(info.clientAddress, invalid);
    if (invalid) throw AttemptFailure("tunnel address: invalid IP address syntax");
    const auto peer = asio::ip::make_address(info.serverAddress, invalid);
    if (invalid) throw AttemptFailure("tunnel address: invalid IP address syntax");
    if (local.is_v4() != peer.is_v4()) throw AttemptFailure("tunnel address: the two ends are of different IP families");

    netstack::StackConfig config;
    config.local = local;
    config.peer = peer;
    config.maxSegmentSize = maxSegmentSizeFor(info.mtu);
    config.mtu = std::max<std::uint16_t>(info.mtu, config.maxSegmentSize + 60);
    auto executor = co_await asio::this_coro::executor;
    auto stack = netstack::StackHandle::start(executor, std::move(tunnel).intoInner(), config);

    auto handshake = co_await rsdThrough(stack, info.serverRsdPort);
    const auto reported = handshake.properties.find("UniqueDeviceID");
    if (reported != handshake.properties.end() && reported->second.string() &&
        DeviceIdentifier(*reported->second.string()) != udid)
        throw AttemptFailure("another device");
    co_return OwnTunnel{std::move(handshake), std::move(stack), std::static_pointer_cast<void>(client),
                        info.serverRsdPort};
}

// Devices of one of the preparation's process-wide sets.
class UdidSet {
public:
  bool contains(const DeviceIdentifier& udid) const {
      std::lock_guard lock(mutex_);
      return udids_.count(udid) != 0;
  }
    // False when it was there already.
  bool insert(const DeviceIdentifier& udid) {
      std::lock_guard lock(mutex_);
      return udids_.insert(udid).second;
  }
  void erase(const DeviceIdentifier& udid) {
      std::lock_guard lock(mutex_);
      udids_.erase(udid);
  }

private:
    mutable std::mutex mutex_;
    std::set<DeviceIdentifier> udids_;
};

// Both sets are never destroyed: a session's thread is not joined, and the
// preparation it still had pending unmarks its device as the thread tears
// its runtime down, which may be while the process returns from main.

// Whose identity verified or was paired during this run.
UdidSet& checkedUdids() {
    static auto* set = new UdidSet;
    return *set;
}

// For whom a preparation is running.
UdidSet& checkingUdids() {
    static auto* set = new UdidSet;
    return *set;
}

// Pair-verify with an identity: false when the device doesn't accept it.
quellink::Awaitable<bool> verifies(RemotePairingClient& client, const RpPairingFile& identity) {
    try {
        co_await client.validatePairing(identity);
        co_return true;
    } catch (const quellink::QuellinkError&) {
        co_return false;
    }
}

// True when it paired now, false when the stored identity verified; none
// when pairing failed or didn't finish in time, which the log tells.
quellink::Awaitable<std::optional<bool>> pairedInTime(quellink::UsbmuxdDevice device, DeviceIdentifier udid,
                                                      const Callbacks& callbacks) {
    try {
        std::optional<bool> paired =
            co_await quellink::withTimeout(ensurePaired(std::move(device), std::move(udid)), preparationLimit);
        if (!paired) callbacks.log("pairing for Wi-Fi through CoreDevice's tunnel didn't finish");
        co_return paired;
    } catch (const AttemptFailure& failure) {
        callbacks.log(std::string("pairing for Wi-Fi through CoreDevice's tunnel failed: ") + failure.what());
        co_return std::nullopt;
    }
}

quellink::Awaitable<void> preparation(quellink::UsbmuxdDevice device, DeviceIdentifier udid,
                                      Callbacks callbacks) {
    // The mark goes with the task, also when the session's runtime drops it.
    struct Running {
        DeviceIdentifier udid;
        ~Running() { checkingUdids().erase(udid); }
    } running{udid};
    co_await quellink::sleepFor(preparationPause);
    const std::optional<bool> pairedNow = co_await pairedInTime(std::move(device), udid, callbacks);
    if (!pairedNow) co_return;
    if (*pairedNow) callbacks.log("paired with the device for Wi-Fi through CoreDevice's tunnel");
    checkedUdids().insert(udid);
}

}  // namespace

quellink::Awaitable<OwnTunnel> attempt(asio::ip::address address, std::uint16_t controlPort,
                                       DeviceIdentifier udid, const RpPairingFile& record) {
    std::optional<quellink::OwnedStream> control;
    try {
        control = co_await quellink::withTimeout(quellink::SocketStream::connectTcp(address.to_string(), controlPort),
                                                 controlConnectLimit);
    } catch (const quellink::IoError& error) {
        throw AttemptFailure(error.what());
    }
    if (!control) throw AttemptFailure("no answer");
    co_return co_await attemptOver(std::move(*control), address, std::move(udid), record);
}

quellink::Awaitable<OwnTunnel> attemptOver(quellink::OwnedStream control, asio::ip::address address,
                                           DeviceIdentifier udid, const RpPairingFile& record) {
    auto own = co_await quellink::withTimeout(bringUp(std::move(control), address, std::move(udid), record),
                                              attemptLimit);
    if (!own) throw AttemptFailure("timed out");
    co_return std::move(*own);
}

std::uint16_t maxSegmentSizeFor(std::uint16_t mtu) {
    // A tunnel that announces room for no TCP payload at all is taken to
    // carry IPv6's minimum of 1280 bytes.
    if (mtu <= 60) return 1280 - 60;
    return quellink::CoreDeviceProxy::maxSegmentSizeFor(mtu);
}

quellink::Awaitable<void> prepare(quellink::UsbmuxdDevice device, const Callbacks& callbacks) {
    const DeviceIdentifier udid(device.udid);
    if (checkedUdids().contains(udid)) {
        const auto file = path(udid);
        std::error_code ignored;
        if (file && std::filesystem::exists(*file, ignored)) co_return;
    }
    if (!checkingUdids().insert(udid)) co_return;
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, preparation(std::move(device), udid, callbacks), [](std::exception_ptr) {});
}

quellink::Awaitable<bool> ensurePaired(quellink::UsbmuxdDevice device, DeviceIdentifier udid) {
    try {
        auto provider = device.toProvider(session::bridgeUsbmuxdAddress(), "tolvane");
        auto connection = co_await quellink::startLockdownService(provider, RemotePairingLockdownService::serviceName);
        auto client = RemotePairingLockdownService::intoClient(std::move(connection).getSocket(), hostName);

        auto stored = load(udid);
        if (stored) {
            co_await client.attemptPairVerify();
            if (co_await verifies(client, *stored)) co_return false;
        }
        auto identity = stored ? std::move(*stored) : RpPairingFile::generate(rpTunnel::identity());
        co_await client.attemptPairVerify();
        if (!co_await verifies(client, identity)) {
            co_await client.pair(identity, []() -> quellink::Awaitable<std::string> {
                co_return std::string(quellink::remotepairing::fixedPairingPin);
            });
        }
        try {
            save(udid, identity);
        } catch (const quellink::IoError& error) {
            throw AttemptFailure(std::string("saving it: ") + error.what());
        }
        co_return true;
    } catch (const AttemptFailure&) {
        throw;
    } catch (...) {
        throw AttemptFailure(libraryDiagnostic(std::current_exception()));
    }
}

std::optional<std::uint16_t> KnownPorts::find(const DeviceIdentifier& udid) const {
    std::lock_guard lock(mutex_);
    auto found = ports_.find(udid);
    if (found == ports_.end()) return std::nullopt;
    return found->second;
}

void KnownPorts::remember(const DeviceIdentifier& udid, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    ports_[udid] = port;
}

KnownPorts& knownPorts() {
    static KnownPorts ports;
    return ports;
}

}  // namespace tolvane::bridge::rpTunnel
