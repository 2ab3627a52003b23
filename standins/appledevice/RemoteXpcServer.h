#pragma once
// The device's side of RemoteXPC: HTTP/2 served by nghttp2 (an HTTP/2
// implementation independent of the host's client), XPC messages taken
// from the DATA frames of each stream and handed to a handler, and the
// handler's answers sent back as DATA. One connection runs on one thread;
// a server accepts connections on a listening socket and serves each on a
// thread of its own.
//
// The host opens a connection with three messages: an empty dictionary on
// the root stream (1), a bodiless message flagged 0x200 there, and a
// bodiless InitHandshake on the reply stream (3). A device answers each on
// its stream with the same message, whatever order they come in and
// whether or not the host waits for each answer before the next (some
// hosts send all three at once, others wait), and a service speaks first
// only once all three have come.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::xpc {
struct XPCMessage;
}

namespace tolvane::appledevice {

class RemoteXpcConnection {
public:
    // What a service does with the messages of one connection.
    class Handler {
    public:
        virtual ~Handler() = default;
        // Every whole message that arrives, with the stream it came on
        // (the host's opening too, already answered).
        virtual void onMessage(RemoteXpcConnection& connection, std::uint32_t streamId,
                               const quellink::xpc::XPCMessage& message) = 0;
        // Once the host has opened both streams and the device has
        // answered its opening: where a service that speaks first (RSD's
        // Handshake) sends.
        virtual void onOpened(RemoteXpcConnection& connection) { (void)connection; }
        // The bytes of a file-transfer stream (opened by a bodiless message
        // flagged as a file-transfer request with its message id), once the
        // host has ended the stream; the stream is then reset, as a device
        // does.
        virtual void onFileTransfer(RemoteXpcConnection& connection, std::uint32_t streamId, std::uint64_t messageId,
                                    std::vector<std::uint8_t> bytes) {
            (void)connection, (void)streamId, (void)messageId, (void)bytes;
        }
        // Once serve() has ended, on its thread: what the handler sends from
        // other threads must stop here.
        virtual void onClosed(RemoteXpcConnection& connection) { (void)connection; }
    };

    // Takes the connected socket, which it closes when it ends.
    RemoteXpcConnection(int fd, std::shared_ptr<Handler> handler);
    ~RemoteXpcConnection();
    RemoteXpcConnection(const RemoteXpcConnection&) = delete;
    RemoteXpcConnection& operator=(const RemoteXpcConnection&) = delete;

    // Serves until the peer leaves, the connection fails or stop() is
    // called; the reason it ended ("peer closed", or what failed).
    std::string serve();
    // Ends serve() from any thread.
    void stop();

    // Queues a message on a stream (from the handler, or from any thread
    // while serve() runs); it goes out as DATA after a HEADERS frame the
    // first time the stream is answered.
    void send(std::uint32_t streamId, const quellink::xpc::XPCMessage& message, std::uint64_t messageId);
    // Queues raw bytes as DATA on a stream, in frames of their own: each
    // message goes out on its own, as hosts read one message a frame.
    void sendBytes(std::uint32_t streamId, std::vector<std::uint8_t> bytes);
    // Sends a message whose body is the dictionary, with flags AlwaysSet |
    // DataFlag, as services answer.
    void sendDictionary(std::uint32_t streamId, const PlistDictionary& body, std::uint64_t messageId = 0);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Accepts connections on a listening socket and serves each with a fresh
// handler from the factory.
class RemoteXpcServer {
public:
    using HandlerFactory = std::function<std::shared_ptr<RemoteXpcConnection::Handler>()>;

    // Takes the listening socket.
    RemoteXpcServer(int listeningFd, HandlerFactory factory);
    ~RemoteXpcServer();
    RemoteXpcServer(const RemoteXpcServer&) = delete;
    RemoteXpcServer& operator=(const RemoteXpcServer&) = delete;

    void start();
    // Stops accepting, ends every connection and joins their threads.
    void stop();
    // The port the socket listens on (for a TCP socket).
    std::uint16_t port() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    bool started_ = false;
};

}  // namespace tolvane::appledevice
