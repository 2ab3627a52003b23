#include "livestream/LiveStreamServer.h"

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamHost.h"
#include "logging/Log.h"
#include "mcp/HTTPServerListener.h"
#include "platform/IOQueue.h"

namespace tolvane {

namespace {

constexpr std::size_t liveStreamMaxHeaderBytes = 16'384;
// Browsers send no bodies here; anything announced is refused unread.
constexpr std::size_t liveStreamMaxBodyBytes = 0;
// How long a playlist request waits for the first segments of a new stream.
constexpr std::chrono::seconds liveStreamPlaylistWait{15};
constexpr std::chrono::seconds liveStreamSweepInterval{1};

PlainHTTPResponse liveStreamText(int status, const std::string& message) {
    PlainHTTPResponse response;
    response.status = status;
    response.headers["Content-Type"] = "text/plain; charset=utf-8";
    response.body = text::bytes(message + "\n");
    return response;
}

PlainHTTPResponse liveStreamHTML(const std::string& html) {
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "text/html; charset=utf-8";
    response.body = text::bytes(html);
    return response;
}

PlainHTTPResponse liveStreamNotFound() { return liveStreamText(404, "Not Found"); }

std::string liveStreamEscapeHTML(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

int liveStreamHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One path segment with its percent escapes undone; nothing when an escape is broken.
std::optional<std::string> liveStreamDecodeSegment(std::string_view segment) {
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int high = liveStreamHexValue(segment[i + 1]);
        const int low = liveStreamHexValue(segment[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// Compares in time that doesn't depend on where the texts differ, so that a
// guesser learns nothing of the token from how fast the answer comes.
bool liveStreamSameSecret(std::string_view given, std::string_view secret) {
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ (secret.empty() ? 0 : secret[i % secret.size()]));
    return difference == 0;
}

}  // namespace

std::shared_ptr<LiveStreamServer> LiveStreamServer::create(std::uint16_t port, std::string token, bool allowsNetwork,
                                                           std::weak_ptr<LiveStreamHost> host,
                                                           ConnectionLimits limits) {
    auto server = std::shared_ptr<LiveStreamServer>(
        new LiveStreamServer(port, std::move(token), allowsNetwork, std::move(host)));
    std::weak_ptr<LiveStreamServer> weakServer = server;
    HTTPServerListener::Options options;
    options.host = allowsNetwork ? "0.0.0.0" : "127.0.0.1";
    options.port = port;
    options.limits =
        HTTPConnection::Limits{liveStreamMaxHeaderBytes, liveStreamMaxBodyBytes, limits.idleSeconds, nullptr};
    options.refusesAtLimit = true;
    options.handler = [weakServer](const HTTPRequest& request) -> HTTPConnection::Reply {
        auto self = weakServer.lock();
        if (!self) return liveStreamText(503, "Live Stream stopped.");
        return self->route(request);
    };
    server->listener_ = HTTPServerListener::create(server->queue_, std::move(options));
    server->listener_->setConnectionLimit(limits.connections);
    server->listener_->onFailure = [weakServer](std::exception_ptr error) {
        auto self = weakServer.lock();
        if (self && self->onFailure) self->onFailure(std::move(error));
    };
    server->listener_->onClose = [weakServer] {
        auto self = weakServer.lock();
        if (!self) return;
        Task<> sweeper;
        {
            std::lock_guard guard(self->mutex_);
            sweeper = std::exchange(self->sweeper_, Task<>());
            self->lastAsked_.clear();
        }
        sweeper.cancel();
    };
    return server;
}

LiveStreamServer::LiveStreamServer(std::uint16_t port, std::string token, bool allowsNetwork,
                                   std::weak_ptr<LiveStreamHost> host)
    : port_(port),
      token_(std::move(token)),
      allowsNetwork_(allowsNetwork),
      host_(std::move(host)),
      queue_(std::make_shared<IOQueue>("tolvane.livestream")) {}

LiveStreamServer::~LiveStreamServer() {
    sweeper_.cancel();
    if (listener_) listener_->close();
}

std::uint16_t LiveStreamServer::boundPort() const { return listener_->boundPort(); }

void LiveStreamServer::start() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) throw CancellationError();
    }
    listener_->start();
    std::lock_guard guard(mutex_);
    if (stopping_ || !listener_->isOpen()) throw CancellationError();
    std::weak_ptr<LiveStreamServer> weakSelf = shared_from_this();
    sweeper_ = Task<>::detached(
        [weakSelf] {
            for (;;) {
                this_task::sleep(liveStreamSweepInterval);
                if (auto self = weakSelf.lock())
                    self->sweep();
                else
                    return;
            }
        },
        "livestream.sweep");
}

Task<> LiveStreamServer::stop() {
    Task<> sweeper;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        sweeper = std::exchange(sweeper_, Task<>());
    }
    sweeper.cancel();
    listener_->close();
    auto listener = listener_;
    return Task<>::detached([listener] { listener->waitClosed(); }, "livestream.stop");
}

void LiveStreamServer::asked(const std::string& udid) {
    if (!listener_->isOpen()) return;
    std::lock_guard guard(mutex_);
    lastAsked_[udid] = Clock::shared()->monotonic();
}

void LiveStreamServer::sweep() {
    std::vector<std::string> idle;
    {
        std::lock_guard guard(mutex_);
        const auto cutoff = Clock::shared()->monotonic() -
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(idleTimeout));
        for (auto it = lastAsked_.begin(); it != lastAsked_.end();) {
            if (it->second <= cutoff) {
                idle.push_back(it->first);
                it = lastAsked_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (idle.empty()) return;
    auto host = host_.lock();
    if (!host) return;
    for (const auto& udid : idle) host->stopLiveStream(udid);
}

std::string LiveStreamServer::pathComponent(const std::string& udid) {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
    std::string encoded;
    for (unsigned char c : udid) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           allowed.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain)
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return encoded;
}

std::optional<LiveStreamServer::Address> LiveStreamServer::address(std::string_view path, std::string_view token) {
    if (auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    // "/<token>/..."
    if (path.size() < 2 || path[0] != '/') return std::nullopt;
    path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || !liveStreamSameSecret(path.substr(0, slash), token)) return std::nullopt;
    const std::string_view rest = path.substr(slash + 1);
    Address address;
    if (rest.empty()) return address;
    const auto end = rest.find('/');
    if (end == std::string_view::npos) return std::nullopt;
    auto udid = liveStreamDecodeSegment(rest.substr(0, end));
    const std::string file(rest.substr(end + 1));
    if (!udid || udid->empty() || file.find('/') != std::string::npos) return std::nullopt;
    address.udid = std::move(*udid);
    if (file.empty()) {
        address.kind = Address::Kind::page;
    } else if (file == "index.m3u8") {
        address.kind = Address::Kind::playlist;
    } else if (file.ends_with(".m4s") || file.ends_with(".mp4")) {
        address.kind = Address::Kind::segment;
        address.file = file;
    } else {
        return std::nullopt;
    }
    return address;
}

HTTPConnection::Reply LiveStreamServer::route(const HTTPRequest& request) {
    const auto asked = address(request.path, token_);
    if (!asked) return liveStreamNotFound();
    if (request.method != "GET" && request.method != "HEAD") {
        auto refused = liveStreamText(405, "Method Not Allowed");
        refused.headers["Allow"] = "GET, HEAD";
        return refused;
    }
    auto host = host_.lock();
    if (!host) return liveStreamText(503, "Live Stream stopped.");
    PlainHTTPResponse response;
    switch (asked->kind) {
        case Address::Kind::index: response = indexPage(*host); break;
        case Address::Kind::page: response = devicePage(*host, asked->udid); break;
        case Address::Kind::playlist: response = playlist(*host, asked->udid); break;
        case Address::Kind::segment: response = segment(*host, asked->udid, asked->file); break;
    }
    response.omitsBody = request.method == "HEAD";
    return response;
}

PlainHTTPResponse LiveStreamServer::indexPage(LiveStreamHost& host) {
    std::string items;
    for (const auto& device : host.liveStreamDevices())
        items += fmt::format("<li><a href=\"{}/\">{}</a></li>\n", liveStreamEscapeHTML(pathComponent(device.udid)),
                             liveStreamEscapeHTML(device.name));
    if (items.empty()) items = "<li>No device is connected.</li>\n";
    return liveStreamHTML(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tolvane Live Stream</title>"
        "<meta name=\"viewport\" content=\"width=device-width\"></head>\n<body>\n<h1>Tolvane Live Stream</h1>\n<ul>\n" +
        items + "</ul>\n</body></html>\n");
}

PlainHTTPResponse LiveStreamServer::devicePage(LiveStreamHost& host, const std::string& udid) {
    for (const auto& device : host.liveStreamDevices()) {
        if (device.udid != udid) continue;
        const auto name = liveStreamEscapeHTML(device.name);
        return liveStreamHTML(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
            "</title><meta name=\"viewport\" content=\"width=device-width\">"
            "<style>body{margin:0;background:#000}video{width:100vw;height:100vh;object-fit:contain}</style>"
            "</head>\n<body>\n<video src=\"index.m3u8\" autoplay muted playsinline controls></video>\n"
            "</body></html>\n");
    }
    return liveStreamText(404, "This device isn't connected to Tolvane.");
}

PlainHTTPResponse LiveStreamServer::playlist(LiveStreamHost& host, const std::string& udid) {
    asked(udid);
    auto stream = host.liveStream(udid);
    if (!stream) {
        try {
            host.startLiveStream(udid);
        } catch (const std::exception& error) {
            return liveStreamText(503, error.what());
        }
        stream = host.liveStream(udid);
        if (!stream) return liveStreamText(503, "Live Stream isn't running.");
    }
    auto listing = stream->waitForPlaylist(liveStreamPlaylistWait);
    if (!listing) {
        auto waiting = liveStreamText(503, "No picture came from the device yet.");
        waiting.headers["Retry-After"] = "1";
        return waiting;
    }
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "application/vnd.apple.mpegurl";
    response.body = text::bytes(*listing);
    return response;
}

PlainHTTPResponse LiveStreamServer::segment(LiveStreamHost& host, const std::string& udid, const std::string& file) {
    asked(udid);
    auto stream = host.liveStream(udid);
    if (!stream) return liveStreamNotFound();
    auto data = stream->media(file);
    if (!data) return liveStreamNotFound();
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "video/mp4";
    response.body = std::move(*data);
    return response;
}

}  // namespace tolvane
