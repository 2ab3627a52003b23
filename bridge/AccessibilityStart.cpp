#include "AccessibilityStart.h"

#include "Callbacks.h"
#include "StepFailure.h"
#include "ConnectionAttempt.h"
#include "RequestHandlers.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::session {

quellink::Awaitable<quellink::OwnedStream> connectAccessibility(const Tunnel& tunnel) {
    auto service = tunnel.rsd.services.find(remoteAxService);
    if (service == tunnel.rsd.services.end())
        throw StepFailure("the device has no remote accessibility service (needs iOS/iPadOS 27)");
    Link link = tunnel.link;
    try {
        co_return co_await link.connectToServicePort(service->second.port);
    } catch (...) {
        throw StepFailure("remoteAXService: " + libraryDiagnostic(std::current_exception()));
    }
}

std::string restartedText(const std::vector<std::int64_t>& pids) {
    if (pids.empty()) return "it wasn't running";
    std::string text = "axauditd [";
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(pids[i]);
    }
    return text + "]";
}

ax::ReplyFunction replyFunction(const Callbacks& callbacks) {
    return std::make_shared<std::function<void(std::uint64_t, bool, const std::string&, const std::vector<std::uint8_t>&)>>(
        [callbacks](std::uint64_t id, bool ok, const std::string& json, const std::vector<std::uint8_t>& data) {
            callbacks.reply(id, ok, json, data);
        });
}

ax::Restarter accessibilityRestarter(const Tunnel& tunnel) {
    // Its own copies of the link and the handshake: the restart may run
    // after the tunnel it came from has been dropped.
    auto copy = std::make_shared<const Tunnel>(tunnel);
    ax::Restarter restarter;
    restarter.restart = std::make_shared<std::function<quellink::Awaitable<std::string>()>>(
        [copy]() -> quellink::Awaitable<std::string> {
            std::vector<std::int64_t> ended;
            try {
                ended = co_await requests::restartDaemon(*copy, "axauditd");
            } catch (...) {
                throw asStepFailure(std::current_exception());
            }
            co_return restartedText(ended);
        });
    return restarter;
}

ax::AxHandle startAccessibility(asio::any_io_executor executor, const Tunnel& tunnel, const ax::Restarter& restarter,
                                const Callbacks& callbacks) {
    auto copy = std::make_shared<const Tunnel>(tunnel);
    auto connect = std::make_shared<std::function<quellink::Awaitable<quellink::OwnedStream>()>>(
        [copy]() { return connectAccessibility(*copy); });
    auto log = std::make_shared<std::function<void(const std::string&)>>(
        [callbacks](const std::string& text) { callbacks.log(text); });
    ax::ReplyFunction reply = replyFunction(callbacks);
    ax::Pending pending = std::make_shared<std::vector<std::uint64_t>>();
    ax::AxHandle handle;
    handle.pending = pending;
    handle.reply = reply;
    handle.requests = ax::makeRequestChannel(executor);
    handle.task = TaskHandle::spawn(executor, ax::run(std::chrono::seconds(30), connect, handle.requests, reply, log,
                                                      pending, restarter));
    return handle;
}

}  // namespace tolvane::bridge::session
