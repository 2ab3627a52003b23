#include "DeviceLinks.h"

#include <algorithm>
#include <cstdlib>

#include <asio/this_coro.hpp>

#include "Callbacks.h"
#include "CoreDeviceRoute.h"
#include "RpTunnel.h"
#include "FailureVocabulary.h"
#include "LinkLimit.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::bridge::session {

// Where usbmuxd listens: USBMUXD_SOCKET_ADDRESS when it is set, so that a
// usbmuxd of another place (the virtual iPhone's) serves the bridge too.
quellink::UsbmuxdAddr bridgeUsbmuxdAddress() { return quellink::UsbmuxdAddr::fromEnvVar(); }

namespace {

constexpr const char* usbmuxdClientLabel = "tolvane";

struct LinkFailure {
    std::string text;
    std::optional<std::int64_t> issue;
};

using LinkOutcome = std::variant<UsbmuxdTunnel, LinkFailure>;

// One link, every step of it; what a step opened closes as the frames unwind.
quellink::Awaitable<LinkOutcome> tryUsbmuxdLink(quellink::QuellinkProvider& provider, bool isUsb,
                                                std::optional<std::string> address) {
    std::optional<quellink::CoreDeviceProxy> proxy;
    try {
        proxy.emplace(co_await quellink::CoreDeviceProxy::connect(provider));
    } catch (const quellink::QuellinkError& error) {
        co_return LinkFailure{"CoreDeviceProxy: " + error.debugText(), issueCode(error)};
    } catch (...) {
        co_return LinkFailure{"CoreDeviceProxy: " + libraryDiagnostic(std::current_exception()), std::nullopt};
    }
    std::uint16_t rsdPort = proxy->info().serverRsdPort;

    std::optional<Link> link;
    try {
        // No temporaries beside a co_await: g++ 12 destroys them twice.
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        netstack::Endpoint endpoint = std::move(*proxy).createSoftwareTunnel();
        netstack::StackHandle stack = endpoint.start(executor);
        link.emplace(Link::Software{std::move(stack)});
    } catch (...) {
        co_return LinkFailure{"software tunnel: " + libraryDiagnostic(std::current_exception()), std::nullopt};
    }

    quellink::OwnedStream rsdStream;
    try {
        rsdStream = co_await link->connectToServicePort(rsdPort);
    } catch (...) {
        co_return LinkFailure{"RSD connect: " + libraryDiagnostic(std::current_exception()), std::nullopt};
    }

    try {
        quellink::rsd::RsdHandshake rsd = co_await quellink::rsd::RsdHandshake::create(std::move(rsdStream));
        co_return UsbmuxdTunnel{std::move(*link), std::move(rsd), rsdPort, std::move(address), isUsb};
    } catch (...) {
        co_return LinkFailure{"RSD handshake: " + libraryDiagnostic(std::current_exception()), std::nullopt};
    }
}

// The provider of one link: paced at the process-wide rate when
// TOLVANE_LINK_LIMIT names a file.
std::unique_ptr<quellink::QuellinkProvider> linkProvider(const quellink::UsbmuxdDevice& device) {
    quellink::UsbmuxdProvider plain = device.toProvider(bridgeUsbmuxdAddress(), usbmuxdClientLabel);
    const char* limit = std::getenv("TOLVANE_LINK_LIMIT");
    if (!limit || !*limit) return std::make_unique<quellink::UsbmuxdProvider>(std::move(plain));
    return std::make_unique<linkLimit::PacedProvider>(std::move(plain), linkLimit::sharedRate(limit));
}

}  // namespace

std::vector<std::size_t> chooseLinks(std::span<const LinkCandidate> entries, std::string_view udid,
                                     std::uint32_t transport) {
    std::vector<std::size_t> kept;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const LinkCandidate& entry = entries[index];
        if (entry.udid != udid) continue;
        if (transport == 1 && entry.kind != LinkKind::Usb) continue;
        if (transport == 2 && entry.kind == LinkKind::Usb) continue;
        kept.push_back(index);
    }
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return (entries[a].kind == LinkKind::Usb ? 0 : 1) < (entries[b].kind == LinkKind::Usb ? 0 : 1);
    });
    return kept;
}

const char* linkLabel(LinkKind kind) { return kind == LinkKind::Usb ? "USB" : "Wi-Fi"; }

std::chrono::seconds linkTimeLimit(LinkKind kind) {
    return kind == LinkKind::Usb ? std::chrono::seconds(10) : std::chrono::seconds(20);
}

LinkKind linkKind(const quellink::UsbmuxdDevice& device) {
    if (device.connectionType.isUsb()) return LinkKind::Usb;
    if (device.connectionType.network()) return LinkKind::Network;
    return LinkKind::Other;
}

quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>> deviceLinks(const DeviceIdentifier& udid,
                                                                      std::uint32_t transport) {
    std::optional<quellink::UsbmuxdConnection> connection;
    try {
        quellink::UsbmuxdAddr address = bridgeUsbmuxdAddress();
        quellink::UsbmuxdConnection connected = co_await address.connect(0);
        connection.emplace(std::move(connected));
    } catch (...) {
        throw StepFailure(std::string(usbmuxdUnavailable) + libraryDiagnostic(std::current_exception()));
    }
    std::vector<quellink::UsbmuxdDevice> devices;
    try {
        devices = co_await connection->getDevices();
    } catch (...) {
        throw StepFailure("usbmuxd: " + libraryDiagnostic(std::current_exception()));
    }
    connection.reset();

    std::vector<LinkCandidate> candidates;
    candidates.reserve(devices.size());
    for (const auto& device : devices) candidates.push_back({device.udid, linkKind(device)});
    std::vector<quellink::UsbmuxdDevice> links;
    for (std::size_t index : chooseLinks(candidates, udid.text(), transport)) links.push_back(devices[index]);
    co_return links;
}

quellink::Awaitable<std::optional<UsbmuxdTunnel>> throughUsbmuxd(const Callbacks& callbacks, std::string& lastError,
                                                                 std::int64_t& issueCode,
                                                                 std::vector<quellink::UsbmuxdDevice> links,
                                                                 bool pairOwnTunnel) {
    for (auto& entry : links) {
        LinkKind kind = linkKind(entry);
        std::string label = linkLabel(kind);
        std::optional<std::string> address;
        if (const auto* network = entry.connectionType.network()) address = network->address;

        std::optional<LinkOutcome> outcome;
        {
            std::unique_ptr<quellink::QuellinkProvider> provider = linkProvider(entry);
            outcome = co_await quellink::withTimeout(tryUsbmuxdLink(*provider, kind == LinkKind::Usb, address),
                                                     linkTimeLimit(kind));
        }
        if (outcome && std::holds_alternative<UsbmuxdTunnel>(*outcome)) {
            if (pairOwnTunnel) co_await rpTunnel::prepare(entry, callbacks);
            co_return std::move(std::get<UsbmuxdTunnel>(*outcome));
        }
        if (outcome) {
            const LinkFailure& failure = std::get<LinkFailure>(*outcome);
            lastError = label + ": " + failure.text;
            if (failure.issue) issueCode = *failure.issue;
        } else {
            lastError = label + ": timed out";
        }
        callbacks.log("tunnel failed — " + lastError);
    }
    co_return std::nullopt;
}

}  // namespace tolvane::bridge::session
