#pragma once
// The virtual iPhone's CoreDevice feature service on one RemoteXPC
// connection over a socket pair, and small helpers the CoreDevice client
// tests share.
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RunAwaitable.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "Deadlines.h"

namespace tolvane::quellink::coredevice::fixture {

using appledevice::CoreDeviceFeatureService;
using testing::runAwaitable;
using xpc::XPCObject;

// A device service's handler on one connection over a socket pair, served
// on a thread of its own as the device serves it.
struct HandlerEnd {
    int hostEnd = -1;
    std::unique_ptr<appledevice::RemoteXpcConnection> connection;
    tolvane::testing::EndingThread thread;

    explicit HandlerEnd(std::shared_ptr<appledevice::RemoteXpcConnection::Handler> handler) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd = ends[0];
        connection = std::make_unique<appledevice::RemoteXpcConnection>(ends[1], std::move(handler));
        thread = tolvane::testing::EndingThread([this] { connection->serve(); });
    }
    ~HandlerEnd() {
        connection->stop();
        thread.join();
    }
};

// The feature service on one connection over a socket pair.
struct FeatureServiceEnd {
    CoreDeviceFeatureService service;
    HandlerEnd end{service.handler()};
    int hostEnd = end.hostEnd;

    // Runs `body` with a client over the host end.
    template <class T>
    T withClient(std::function<Awaitable<T>(CoreDeviceServiceClient&)> body) {
        auto run = [](int fd, std::function<Awaitable<T>(CoreDeviceServiceClient&)> inner) -> Awaitable<T> {
            auto client = co_await CoreDeviceServiceClient::create(co_await SocketStream::adopt(fd, "coredevice"));
            co_return co_await inner(client);
        };
        return runAwaitable(run(hostEnd, std::move(body)));
    }
};

// The text and diagnostic form of what a client call threw.
struct Failure {
    std::string text;
    std::string debug;
};

template <class T>
Awaitable<Failure> failureOf(Awaitable<T> operation) {
    try {
        co_await std::move(operation);
    } catch (const QuellinkError& error) {
        co_return Failure{error.what(), error.debugText()};
    }
    co_return Failure{"(no failure)", ""};
}

inline std::vector<std::string> keysOf(const XPCObject& object) {
    std::vector<std::string> keys;
    for (const auto& entry : *object.dictionary()) keys.push_back(entry.first);
    return keys;
}

inline const XPCObject& at(const XPCObject& object, std::string_view key) {
    const auto* found = object.dictionary()->find(key);
    if (!found) throw std::runtime_error("no " + std::string(key));
    return *found;
}

}  // namespace tolvane::quellink::coredevice::fixture
