#include "WebDebugConnect.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "FileLinks.h"
#include "StepFailure.h"
#include "WebDebugSession.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Uuid.h"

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

// The web inspector's stream over one link; none when it doesn't open, and
// then `failure` holds why.
quellink::Awaitable<std::optional<quellink::OwnedStream>> inspectorStream(const Link& link,
                                                                          std::exception_ptr& failure) {
    try {
        auto connection = co_await Svc(link).open(webinspector::WebInspectorService::lockdownName);
        co_return std::move(connection).getSocket();
    } catch (...) {
        failure = std::current_exception();
        co_return std::nullopt;
    }
}

}  // namespace

quellink::Awaitable<webinspector::Connected> webInspectorConnection(const DeviceIdentifier& udid,
                                                                    std::int32_t transport) {
    const std::uint32_t choice = transport == 1 || transport == 2 ? static_cast<std::uint32_t>(transport) : 0;
    // The way lives on a heap of its own: a freshly found tunnel becomes the
    // connection's keeper.
    auto way = std::make_shared<Way>(co_await wayAndTunnel(udid, choice));
    const Links links = way->links();
    for (std::size_t index = 0; index < links.size(); ++index) {
        std::exception_ptr failure;
        std::optional<quellink::OwnedStream> stream = co_await inspectorStream(links[index], failure);
        if (stream) {
            webinspector::Connected connected;
            connected.stream = std::move(*stream);
            connected.keep = !way->fresh;
            if (way->fresh) connected.keeper = way;
            co_return connected;
        }
        const auto text = lockdownError(failure);
        if (index + 1 < links.size() && webinspector::tryNextLink(text)) continue;
        throw StepFailure(webinspector::linkFailureText(text));
    }
    throw StepFailure("device is not connected");
}

}  // namespace files

}  // namespace tolvane::bridge
