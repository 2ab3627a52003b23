#include "WebInspectorConnect.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "CoreDeviceRoute.h"
#include "DeviceLinks.h"
#include "Link.h"
#include "StepFailure.h"
#include "TunnelHolder.h"
#include "WebInspectorSession.h"
#include "foundation/Uuid.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::bridge {

namespace webinspector {

using namespace std::chrono_literals;

std::string linkFailureText(const std::string& lockdownText) {
    if (lockdownText.find("UnexpectedEof") != std::string::npos)
        return "webinspectord hung up before answering (the web inspector: " + lockdownText + ")";
    return "the web inspector: " + lockdownText;
}

bool tryNextLink(const std::string& lockdownText) {
    for (const char* word : {"Broken", "NotConnected", "Socket"})
        if (lockdownText.find(word) != std::string::npos) return true;
    return false;
}

quellink::Awaitable<Connected> connect(const Endpoint& endpoint) {
    if (const auto* device = std::get_if<Endpoint::Device>(&endpoint.where))
        co_return co_await files::webInspectorConnection(device->udid, device->transport);
    const auto& path = std::get<Endpoint::Socket>(endpoint.where).path;
    std::optional<std::string> failure;
    Connected connected;
    try {
        connected.stream = co_await quellink::SocketStream::connectUnix(path);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) throw StepFailure("the simulator's web inspector: " + *failure);
    co_return connected;
}

quellink::Awaitable<std::unique_ptr<Session>> Session::open(quellink::OwnedStream stream) {
    const auto connection = Uuid::random().string();
    auto session = std::make_unique<Session>(std::move(stream), connection);
    PlistDictionary identifier{{"WIRConnectionIdentifierKey", connection}};
    co_await session->inspector.send("_rpc_reportIdentifier:", std::move(identifier));
    const auto deadline = Clock::now() + 15s;
    for (;;) {
        std::optional<Message> message;
        std::optional<std::string> failure;
        try {
            message = co_await session->next(deadline);
        } catch (const StepFailure& error) {
            failure = error.text();
        }
        if (failure) {
            if (session->inspector.heard()) throw StepFailure(*failure);
            throw StepFailure("webinspectord hung up before answering (" + *failure + ")");
        }
        if (!message) throw StepFailure("webinspectord didn't list its applications in time");
        if (message->selector == "_rpc_reportConnectedApplicationList:") break;
    }
    co_await session->settle();
    co_return session;
}

}  // namespace webinspector

namespace files {

namespace {

// How a lockdown failure reads: a locked device and an untrusted host in
// words, every other failure in its debug form.
std::string inspectorLockdownText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quellink::QuellinkError& error) {
        if (error.kind() == quellink::QuellinkError::Kind::DeviceLocked) return "the device is locked";
        if (error.kind() == quellink::QuellinkError::Kind::InvalidHostID) return "the device doesn't trust this Mac";
        return error.debugText();
    } catch (...) {
    }
    return libraryDiagnostic(failure);
}

// One route to the device's services: a usbmuxd connection, or a tunnel
// with its RSD table.
struct InspectorRoute {
    std::optional<quellink::UsbmuxdDevice> usbmuxd;
    std::optional<session::Tunnel> tunnel;
};

quellink::Awaitable<quellink::OwnedStream> openInspectorOn(InspectorRoute& route) {
    if (route.tunnel) {
        auto service = route.tunnel->rsd.services.find(std::string(webinspector::WebInspectorService::rsdName));
        if (service == route.tunnel->rsd.services.end())
            throw quellink::QuellinkError(quellink::QuellinkError::Kind::ServiceNotFound);
        Link link = route.tunnel->link;
        quellink::Quellink connection(co_await link.connectToServicePort(service->second.port), "tolvane-webinspector");
        co_await connection.rsdCheckin();
        co_return std::move(connection).getSocket();
    }
    auto provider = route.usbmuxd->toProvider(session::bridgeUsbmuxdAddress(), "tolvane-files");
    auto connection =
        co_await quellink::startLockdownService(provider, webinspector::WebInspectorService::lockdownName);
    co_return std::move(connection).getSocket();
}

}  // namespace

quellink::Awaitable<webinspector::Connected> webInspectorConnection(const std::string& udid, std::int32_t transport) {
    const std::uint32_t choice = transport == 1 || transport == 2 ? static_cast<std::uint32_t>(transport) : 0;
    std::vector<InspectorRoute> routes;
    for (auto& link : co_await session::deviceLinks(udid, choice)) routes.push_back(InspectorRoute{std::move(link), {}});
    bool fresh = false;
    if (routes.empty()) {
        if (transport == 1) throw StepFailure("device is not connected");
        if (auto held = coredevice::heldTunnel(udid)) {
            session::Tunnel tunnel{held->first, held->second, 0, false, std::nullopt};
            routes.push_back(InspectorRoute{std::nullopt, std::move(tunnel)});
        } else {
            Callbacks quiet(std::make_shared<CallbackTarget>());
            auto tunnel = co_await coredevice::connect(udid, quiet, choice);
            routes.push_back(InspectorRoute{std::nullopt, std::move(tunnel)});
            fresh = true;
        }
    }

    for (std::size_t index = 0; index < routes.size(); ++index) {
        std::optional<quellink::OwnedStream> stream;
        std::exception_ptr failure;
        try {
            stream = co_await openInspectorOn(routes[index]);
        } catch (const StepFailure&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (stream) {
            webinspector::Connected connected;
            connected.stream = std::move(*stream);
            connected.keep = !fresh;
            if (fresh) connected.keeper = std::make_shared<session::Tunnel>(std::move(*routes[index].tunnel));
            co_return connected;
        }
        const auto text = inspectorLockdownText(failure);
        if (index + 1 < routes.size() && webinspector::tryNextLink(text)) continue;
        throw StepFailure(webinspector::linkFailureText(text));
    }
    throw StepFailure("device is not connected");
}

}  // namespace files

}  // namespace tolvane::bridge
