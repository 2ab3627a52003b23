#pragma once
// Streams device screens to browsers and HLS players over the system's own
// HTTP/1.1 server. Every address it answers begins with the secret link
// token as its first path segment; anything else is not found:
//   /<token>/                       the index page: the devices to watch
//   /<token>/devices.json           the same list as JSON
//   /<token>/<device>/              one device's player page
//   /<token>/<device>/index.m3u8    its live playlist (starts its stream)
//   /<token>/<device>/<file>        its media (.m4s) and initialisation
//                                   (.mp4) segments, with byte ranges
// A device's stream is stopped through the host once no playlist or media
// request came for it for `idleTimeout` seconds.
//
//   auto server = LiveStreamServer::create(port, token, false, host);
//   server->start();          // blocks until the listener is ready; throws
//   server->stop().wait();    // closes the listener and every connection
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
#include <vector>

#include "foundation/Task.h"
#include "mcp/HTTPConnection.h"

namespace tolvane {

class HTTPServerListener;
class IOQueue;
class LiveStreamHost;
struct DeviceRecord;

// The server's limits and waits, in seconds where they are times.
struct LiveStreamServerTunables {
    // A device's stream is stopped when no playlist or media request came
    // for it for longer than this.
    double idleTimeout = 30;
    // How long a playlist request waits for a new stream's first segments.
    double firstSegmentTimeout = 10;
    // Open connections at most, so the stream never takes the descriptors
    // the app needs: one more takes the place of the earliest connection
    // that has not asked for anything under the token; when every one has,
    // a newcomer that asks under the token takes the place of the one whose
    // peer has gone longest without reading (one that never reads its
    // answers keeps nobody out), and is closed unanswered when every other
    // is being answered.
    std::size_t maxConnections = 64;
    // A connection without requests for this long is closed; a request head
    // that has not come whole this long after the connection began waiting
    // for it closes it too, however its bytes trickle in.
    double connectionIdleTimeout = 20;
};

class LiveStreamServer : public std::enable_shared_from_this<LiveStreamServer> {
  public:
    // The app's default for its live-stream port.
    static constexpr std::uint16_t defaultPort = 47824;

    using Tunables = LiveStreamServerTunables;

    // Nothing listens yet. Port 0 lets the system pick a free port. The host
    // is held weakly: while it is gone the server answers as if no device
    // existed.
    static std::shared_ptr<LiveStreamServer> create(std::uint16_t port, std::string token, bool allowsNetwork,
                                                    std::weak_ptr<LiveStreamHost> host,
                                                    Tunables tunables = {});
    ~LiveStreamServer();
    LiveStreamServer(const LiveStreamServer&) = delete;
    LiveStreamServer& operator=(const LiveStreamServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    bool allowsNetwork() const { return allowsNetwork_; }
    const Tunables& tunables() const { return tunables_; }
    // The port it listens on once ready (the system's pick for port 0); 0 before.
    std::uint16_t boundPort() const;

    // Told when the listener fails after start() returned, on the server's
    // own queue; the listener is cancelled first. Install before start().
    std::function<void(std::exception_ptr)> onFailure;

    // Listens and returns once the listener is ready. Throws the listener's
    // error (a std::system_error, e.g. when the port is taken), or a
    // CancellationError when stop() came first or the calling task was
    // cancelled. Called once: a stopped server is never started again.
    void start();
    // Stops listening and closes every connection; the task ends once the
    // listener and every connection are gone, and is finished already when
    // nothing listened. Any thread, any number of times. Streams are left
    // to the app.
    Task<> stop();

    // A device id as one URL path segment: every byte outside the URL path
    // characters is percent-encoded, "/" included.
    static std::string pathComponent(const std::string& udid);

    // What a request path asks for under `token`. Everything from the first
    // "?" on is ignored; each segment is percent-decoded (one that doesn't
    // decode to UTF-8 stays as it is).
    struct Address {
        enum class Kind { notFound, redirect, index, devices, player, playlist, media };
        Kind kind = Kind::notFound;
        std::string location;  // a redirect's
        std::string udid;      // the device of a page, a playlist or media
        std::string file;      // a media file name, ending in ".m4s" or ".mp4"
        bool operator==(const Address&) const = default;
    };
    static Address address(std::string_view path, std::string_view token);

    // The first and last byte (inclusive) that a Range header value asks
    // for in `count` bytes: one range "bytes=first-last", "bytes=first-" or
    // "bytes=-suffix"; nothing when it is another form, a list, or asks for
    // no byte of them.
    struct ByteRange {
        std::size_t first = 0;
        std::size_t last = 0;
        bool operator==(const ByteRange&) const = default;
    };
    static std::optional<ByteRange> byteRange(std::string_view value, std::size_t count);

    // Whether a path segment is the token, in time that doesn't depend on
    // where they differ (only on their lengths).
    static bool sameToken(std::string_view given, std::string_view token);

    // Notes that the device's playlist or media was asked for now.
    void touch(const std::string& udid);
    // The idle sweep (the server runs one every 5 seconds while it listens),
    // in its two steps: the devices whose last request is more than
    // `idleTimeout` old, forgotten as watched; then, through the host, the
    // stop of each that nobody asked for again in between.
    std::vector<std::string> idleDevices();
    void stopIdle(const std::vector<std::string>& udids);

  private:
    LiveStreamServer(std::uint16_t port, std::string token, bool allowsNetwork,
                     std::weak_ptr<LiveStreamHost> host, Tunables tunables);
    bool watching(const std::string& udid) const;
    PlainHTTPResponse respond(const HTTPRequest& request);
    PlainHTTPResponse route(const HTTPRequest& request);
    std::optional<DeviceRecord> device(const std::string& udid);
    PlainHTTPResponse devicesReply(const HTTPRequest& request);
    PlainHTTPResponse playlistReply(const std::string& udid);
    PlainHTTPResponse mediaReply(const std::string& udid, const std::string& file, const std::string* range);
    std::string baseURL(const HTTPRequest& request) const;
    PlainHTTPResponse indexPage();
    PlainHTTPResponse playerPage(const std::string& udid);

    const std::uint16_t port_;
    const std::string token_;
    const bool allowsNetwork_;
    const std::weak_ptr<LiveStreamHost> host_;
    const Tunables tunables_;
    // Seconds on the process clock's monotonic scale; only differences count.
    const std::function<double()> clock_;
    const std::shared_ptr<IOQueue> queue_;
    std::shared_ptr<HTTPServerListener> listener_;  // made by create()

    mutable std::mutex mutex_;  // guards what follows
    bool started_ = false;      // start() opened, or is opening, the listener
    bool stopped_ = false;      // set by stop(), never cleared
    Task<> sweeper_;

    mutable std::mutex watchedMutex_;
    // When each device's playlist or media was last asked for.
    std::map<std::string, double> watched_;
};

}  // namespace tolvane
