#pragma once
// A TCP listener bound to one local address and port, with its events
// (ready, failed, cancelled, new connections) delivered on an IOQueue. The
// address may be reused at once after an earlier listener on it closed.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class IOQueue;

class TCPListener : public std::enable_shared_from_this<TCPListener> {
public:
    enum class State { ready, failed, cancelled };

    // Nothing is opened yet. Port 0 asks the system for a free port.
    TCPListener(std::shared_ptr<IOQueue> queue, std::string host, std::uint16_t port);
    ~TCPListener();
    TCPListener(const TCPListener&) = delete;
    TCPListener& operator=(const TCPListener&) = delete;

    // Both run on the queue. A new connection arrives as a connected socket
    // descriptor that the handler owns from then on. `failed` comes with
    // the error (a std::system_error); the others with none.
    std::function<void(int socket)> newConnectionHandler;
    std::function<void(State, std::exception_ptr)> stateUpdateHandler;
    // Told, on the queue, the first time a connection could not be taken
    // for want of descriptors or memory (the errno): it waits in the
    // backlog and is taken once there is room again.
    std::function<void(int error)> shortOfRoomHandler;

    // Opens, binds and listens on the queue, then reports ready or failed.
    // Set the handlers first. Called once.
    void start();
    // Stops accepting and reports cancelled (once, also after a failure).
    // Callable from any thread, any number of times.
    void cancel();

    // The bound port, 0 until ready.
    std::uint16_t port() const;

private:
    void acceptNext();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
