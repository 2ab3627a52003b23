#pragma once
// One peer of the phone's adb daemon over TCP: the handshake (CNXN, and
// AUTH when the phone demands it), then the streams the peer opens, each
// served on a thread of its own. A peer that breaks the framing loses its
// connection, as adbd drops it; nothing it sends can bring the phone down.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ThreadStart.h"

namespace tolvane::androiddevice {

struct AdbMessage;
class AdbStream;

struct ConnectionSettings {
    std::string banner;        // "device::ro.product.name=…;features=…"
    bool demandAuth = false;   // answer with AUTH tokens and never go online
    bool silent = false;       // read what comes and answer nothing
};

// Serves one stream; returns when the service is done (the stream is closed
// after it). Throws nothing it cannot handle itself.
using ServiceHandler = std::function<void(AdbStream&)>;
class AdbConnection;
// The handler for a service name that the peer opens on the connection, or
// none: the open is refused with CLSE.
using ServiceResolver = std::function<ServiceHandler(const std::string& service, AdbConnection& connection)>;

class AdbConnection {
public:
    // `fd`: a connected stream socket, owned from now on.
    AdbConnection(int fd, ConnectionSettings settings, ServiceResolver resolve);
    ~AdbConnection();
    AdbConnection(const AdbConnection&) = delete;
    AdbConnection& operator=(const AdbConnection&) = delete;

    // Reads and answers until the peer goes, breaks the framing, or stop()
    // is called; then ends every stream and waits for their services.
    void run();
    // Ends the connection from another thread.
    void stop();

    // Opens a stream to a service of the peer, as a program on the phone
    // reaches the computer through adb reverse: the handler serves it on a
    // thread of its own once the peer accepts it. False when the peer
    // refuses it or the connection ends first.
    bool openToPeer(const std::string& service, ServiceHandler handler);
    // The connection's name in the phone's forward lists ("host-<n>").
    std::string name() const;

private:
    void handle(AdbMessage& message);
    void open(const AdbMessage& message);
    void send(const AdbMessage& message);
    void sendAuthToken();
    void startService(std::shared_ptr<AdbStream> stream, ServiceHandler handler);

    int fd_;
    ConnectionSettings settings_;
    ServiceResolver resolve_;
    std::mutex writeMutex_;
    std::mutex streamsMutex_;
    std::map<std::uint32_t, std::shared_ptr<AdbStream>> streams_;
    std::map<std::uint32_t, OwnThread> services_;  // by the stream's local id
    std::vector<std::uint32_t> finished_;             // services done, their threads not yet joined
    void reapFinished();
    std::uint32_t nextLocalId_ = 1;
    std::uint32_t peerVersion_ = 0;  // 0 before CNXN
    std::size_t peerMaxPayload_ = 4096;
    bool online_ = false;
    bool sums_ = true;
    // Streams the phone opened that the peer has not answered yet, by
    // their local ids; each waiter learns whether the peer took it.
    struct Opening {
        std::shared_ptr<AdbStream> stream;
        ServiceHandler handler;
        std::optional<bool> accepted;
    };
    std::map<std::uint32_t, std::shared_ptr<Opening>> opening_;
    std::condition_variable openingAnswered_;
    bool ended_ = false;  // the reader is done: nothing more is opened
};

}  // namespace tolvane::androiddevice
