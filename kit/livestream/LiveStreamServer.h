#pragma once
// Streams device screens to web browsers as HLS, over the system's own
// HTTP/1.1 server. Every address it serves begins with the link token as
// its first path segment; anything else is not found:
//   /<token>/                      the index page: the devices to watch
//   /<token>/<device>/             one device's player page
//   /<token>/<device>/index.m3u8   its live playlist (starts its stream)
//   /<token>/<device>/<file>       its media files (".m4s" segments, ".mp4"
//                                  initialisation segments)
// A device's stream is ended through the host when no browser has asked
// for it for `idleTimeout` seconds.
//
//   auto server = LiveStreamServer::create(port, token, false, host);
//   server->start();          // blocks until the listener is ready; throws
//   server->stop().wait();    // closes the listener and every connection
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Task.h"
#include "mcp/HTTPConnection.h"

namespace tolvane {

class HTTPServerListener;
class IOQueue;
class LiveStreamHost;

// What the live-stream server lets browsers hold: at most `connections` open
// at once (one more is closed unanswered, whoever holds the others), each
// closed after `idleSeconds` without a request. Few enough that the stream
// never takes the descriptors the rest of the app needs.
struct LiveStreamConnectionLimits {
    std::size_t connections = 64;
    double idleSeconds = 20;
};

class LiveStreamServer : public std::enable_shared_from_this<LiveStreamServer> {
public:
    static constexpr double idleTimeout = 30;

    using ConnectionLimits = LiveStreamConnectionLimits;

    // Nothing is opened yet. Port 0 lets the system pick a free port. The
    // host is held weakly.
    static std::shared_ptr<LiveStreamServer> create(std::uint16_t port, std::string token, bool allowsNetwork,
                                                    std::weak_ptr<LiveStreamHost> host,
                                                    ConnectionLimits limits = {});
    ~LiveStreamServer();
    LiveStreamServer(const LiveStreamServer&) = delete;
    LiveStreamServer& operator=(const LiveStreamServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    bool allowsNetwork() const { return allowsNetwork_; }
    // The port it listens on once ready (the system's pick for port 0); 0 before.
    std::uint16_t boundPort() const;

    // Told when the listener fails after start() returned, on the server's
    // own queue; the listener is cancelled first. Install before start().
    std::function<void(std::exception_ptr)> onFailure;

    // Listens and returns once the listener is ready. Throws the listener's
    // error (a std::system_error, e.g. when the port is taken), or a
    // CancellationError when the listener was cancelled first (stop(), or
    // the calling task was cancelled).
    void start();
    // Stops listening and closes every connection; the task ends once the
    // listener and every connection are gone. Any thread, any number of times.
    Task<> stop();

    // A device UDID as one path segment: percent-encoded with the URL path's
    // characters except "/".
    static std::string pathComponent(const std::string& udid);

    // What a request's path (query and fragment allowed) asks for; nothing
    // when it names no address of this server under `token`.
    struct Address {
        enum class Kind { index, page, playlist, segment };
        Kind kind = Kind::index;
        std::string udid;           // for all but the index
        std::string file;           // a media file's name
        bool operator==(const Address&) const = default;
    };
    static std::optional<Address> address(std::string_view path, std::string_view token);

private:
    LiveStreamServer(std::uint16_t port, std::string token, bool allowsNetwork, std::weak_ptr<LiveStreamHost> host);
    void sweep();
    void asked(const std::string& udid);
    HTTPConnection::Reply route(const HTTPRequest& request);
    PlainHTTPResponse indexPage(LiveStreamHost& host);
    PlainHTTPResponse devicePage(LiveStreamHost& host, const std::string& udid);
    PlainHTTPResponse playlist(LiveStreamHost& host, const std::string& udid);
    PlainHTTPResponse segment(LiveStreamHost& host, const std::string& udid, const std::string& file);

    const std::uint16_t port_;
    const std::string token_;
    const bool allowsNetwork_;
    const std::weak_ptr<LiveStreamHost> host_;
    const std::shared_ptr<IOQueue> queue_;
    std::shared_ptr<HTTPServerListener> listener_;  // made by create()

    mutable std::mutex mutex_;
    bool stopping_ = false;
    Task<> sweeper_;
    // When a browser last asked for each device's stream.
    std::map<std::string, std::chrono::steady_clock::time_point> lastAsked_;
};

}  // namespace tolvane
