#include "livestream/LiveStreamServer.h"

#include <unistd.h>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamHost.h"
#include "logging/Log.h"
#include "platform/IOQueue.h"
#include "platform/TCPListener.h"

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

struct LiveStreamServer::StartWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;

    void finish(std::exception_ptr failure) {
        {
            std::lock_guard guard(mutex);
            if (done) return;
            done = true;
            error = std::move(failure);
        }
        cv.notify_all();
    }
};

std::shared_ptr<LiveStreamServer> LiveStreamServer::create(std::uint16_t port, std::string token, bool allowsNetwork,
                                                           std::weak_ptr<LiveStreamHost> host) {
    return std::shared_ptr<LiveStreamServer>(
        new LiveStreamServer(port, std::move(token), allowsNetwork, std::move(host)));
}

LiveStreamServer::LiveStreamServer(std::uint16_t port, std::string token, bool allowsNetwork,
                                   std::weak_ptr<LiveStreamHost> host)
    : port_(port),
      token_(std::move(token)),
      allowsNetwork_(allowsNetwork),
      host_(std::move(host)),
      queue_(std::make_shared<IOQueue>("tolvane.livestream")) {}

LiveStreamServer::~LiveStreamServer() { tearDown(nullptr); }

std::uint16_t LiveStreamServer::boundPort() const {
    std::lock_guard guard(mutex_);
    return boundPort_;
}

void LiveStreamServer::start() {
    this_task::checkCancellation();
    auto listener = std::make_shared<TCPListener>(queue_, allowsNetwork_ ? "0.0.0.0" : "127.0.0.1", port_);
    auto wait = std::make_shared<StartWait>();
    {
        std::lock_guard guard(mutex_);
        if (stopping_) throw CancellationError();
        if (listener_) throw std::logic_error("the live-stream server is started already");
        listener_ = listener;
        ready_ = wait;
        std::weak_ptr<LiveStreamServer> weakSelf = shared_from_this();
        std::weak_ptr<TCPListener> weakListener = listener;
        listener->newConnectionHandler = [weakSelf, weakListener](int socket) {
            auto self = weakSelf.lock();
            auto current = weakListener.lock();
            if (!self || !current) {
                ::close(socket);
                return;
            }
            self->accepted(current, socket);
        };
        listener->stateUpdateHandler = [weakSelf, weakListener](TCPListener::State state, std::exception_ptr error) {
            auto self = weakSelf.lock();
            auto current = weakListener.lock();
            if (self && current) self->listenerStateChanged(current, static_cast<int>(state), std::move(error));
        };
        listener->start();
    }

    bool cancelled = false;
    auto wake = this_task::onCancelWake(wait->mutex, wait->cv, cancelled);
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done || cancelled; });
    if (!wait->done) {
        lock.unlock();
        tearDown(listener);
        throw CancellationError();
    }
    if (wait->error) std::rethrow_exception(wait->error);
    lock.unlock();

    std::lock_guard guard(mutex_);
    if (listener_ != listener) throw CancellationError();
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

void LiveStreamServer::listenerStateChanged(const std::shared_ptr<TCPListener>& listener, int state,
                                            std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    switch (static_cast<TCPListener::State>(state)) {
        case TCPListener::State::cancelled:
            stoppingListeners_.erase(listener.get());
            changed_.notify_all();
            return;
        case TCPListener::State::failed: {
            if (listener != listener_) return;
            auto wait = std::move(ready_);
            lock.unlock();
            tearDown(listener);
            if (wait)
                wait->finish(error);
            else if (onFailure)
                onFailure(error);
            return;
        }
        case TCPListener::State::ready: {
            if (listener != listener_) return;
            auto wait = std::move(ready_);
            boundPort_ = listener->port();
            lock.unlock();
            if (wait) wait->finish(nullptr);
            return;
        }
    }
}

void LiveStreamServer::accepted(const std::shared_ptr<TCPListener>& listener, int socket) {
    const auto id = Uuid::random();
    std::weak_ptr<LiveStreamServer> weakSelf = shared_from_this();
    auto handler = [weakSelf](const HTTPRequest& request) -> HTTPConnection::Reply {
        auto self = weakSelf.lock();
        if (!self) return liveStreamText(503, "Live Stream stopped.");
        return self->route(request);
    };
    auto onClose = [weakSelf, id] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::lock_guard guard(self->mutex_);
        self->connections_.erase(id);
        self->changed_.notify_all();
    };
    auto connection = std::make_shared<HTTPConnection>(
        socket, queue_, std::move(handler),
        HTTPConnection::Limits{liveStreamMaxHeaderBytes, liveStreamMaxBodyBytes, std::nullopt}, std::move(onClose));
    std::unique_lock lock(mutex_);
    if (listener != listener_) {
        lock.unlock();
        connection->close();
        return;
    }
    connections_.emplace(id, connection);
    connection->start();
}

void LiveStreamServer::tearDown(const std::shared_ptr<TCPListener>& listener) {
    std::shared_ptr<TCPListener> current;
    std::shared_ptr<StartWait> wait;
    std::vector<std::shared_ptr<HTTPConnection>> connections;
    Task<> sweeper;
    {
        std::lock_guard guard(mutex_);
        if (listener && listener != listener_) return;
        current = std::move(listener_);
        listener_ = nullptr;
        if (current) stoppingListeners_.emplace(current.get(), current);
        wait = std::move(ready_);
        ready_ = nullptr;
        for (const auto& entry : connections_) connections.push_back(entry.second);
        sweeper = std::exchange(sweeper_, Task<>());
        lastAsked_.clear();
    }
    sweeper.cancel();
    if (current) current->cancel();
    if (wait) wait->finish(std::make_exception_ptr(CancellationError()));
    for (const auto& connection : connections) connection->close();
}

Task<> LiveStreamServer::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    tearDown(nullptr);
    auto self = shared_from_this();
    return Task<>::detached(
        [self] {
            std::unique_lock lock(self->mutex_);
            self->changed_.wait(lock, [&] {
                return !self->listener_ && self->stoppingListeners_.empty() && self->connections_.empty();
            });
        },
        "livestream.stop");
}

void LiveStreamServer::asked(const std::string& udid) {
    std::lock_guard guard(mutex_);
    if (listener_) lastAsked_[udid] = Clock::shared()->monotonic();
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

HTTPConnection::Reply LiveStreamServer::route(const HTTPRequest& request) {
    std::string_view path = request.path;
    if (auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    // "/<token>/..."
    if (path.size() < 2 || path[0] != '/') return liveStreamNotFound();
    path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || !liveStreamSameSecret(path.substr(0, slash), token_))
        return liveStreamNotFound();
    if (request.method != "GET" && request.method != "HEAD") {
        auto refused = liveStreamText(405, "Method Not Allowed");
        refused.headers["Allow"] = "GET, HEAD";
        return refused;
    }
    std::string_view rest = path.substr(slash + 1);
    auto host = host_.lock();
    if (!host) return liveStreamText(503, "Live Stream stopped.");

    PlainHTTPResponse response;
    if (rest.empty()) {
        response = indexPage(*host);
    } else {
        const auto end = rest.find('/');
        if (end == std::string_view::npos) return liveStreamNotFound();
        auto udid = liveStreamDecodeSegment(rest.substr(0, end));
        const std::string file(rest.substr(end + 1));
        if (!udid || udid->empty() || file.find('/') != std::string::npos) return liveStreamNotFound();
        if (file.empty())
            response = devicePage(*host, *udid);
        else if (file == "index.m3u8")
            response = playlist(*host, *udid);
        else if (auto sequence = LiveStream::segmentSequence(file))
            response = segment(*host, *udid, *sequence);
        else
            return liveStreamNotFound();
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

PlainHTTPResponse LiveStreamServer::segment(LiveStreamHost& host, const std::string& udid, std::uint64_t sequence) {
    asked(udid);
    auto stream = host.liveStream(udid);
    if (!stream) return liveStreamNotFound();
    auto data = stream->segment(sequence);
    if (!data) return liveStreamNotFound();
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "video/mp2t";
    response.body = **data;
    return response;
}

}  // namespace tolvane
