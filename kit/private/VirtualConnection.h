#pragma once
// A typed message connection to one service of a virtual device, over the
// device's socket (runtime/s, reached through /proc/self/fd so that a long
// folder path doesn't matter). The socket is opened, and the service named
// in a hello, at resume() (or the first send); a device that refuses the
// service, a peer that closes or a frame that doesn't read ends the
// connection: every reply still awaited gets connectionInvalid with
// {"XPC_ERROR_KEY_DESCRIPTION": "Connection invalid"}, and so does the event
// handler, once. cancel() ends it the same way.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "private/SimPlatform.h"
#include "private/VirtualPorts.h"
#include "foundation/ThreadStart.h"

namespace tolvane::priv {

class VirtualConnection : public XpcConnection {
  public:
    explicit VirtualConnection(PortTarget target);
    ~VirtualConnection() override;

    void setTargetQueue(std::shared_ptr<DispatchQueue> queue) override;
    void setEventHandler(Handler handler) override;
    void resume() override;
    void cancel() override;
    void send(const XpcValue& message) override;
    void sendWithReply(const XpcValue& message, std::shared_ptr<DispatchQueue> queue, Handler reply) override;

    // Opens the socket and says hello now: nothing when the device took the
    // service, else why not (the device's description when it gave one).
    std::optional<std::string> open();
    // Sends a request and waits for its reply: the reply, or nothing when
    // an error, the end of the connection or `timeout` came first.
    std::optional<XpcValue> request(const XpcValue& message, std::chrono::milliseconds timeout);
    bool isInvalid() const;
    const PortTarget& target() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    OwnThread reader_;
};

}  // namespace tolvane::priv
