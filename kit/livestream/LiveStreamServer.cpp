/*
 * Serves devices' live HLS streams to browsers over HTTP: an index page, a JSON device list, a
 * player page per device, and the playlist and media files behind it. A request goes from the
 * listener's handler to respond() and on to route(), where address() turns the path into a kind
 * and the matching reply method answers. The streams belong to the host, which is held weakly; a
 * playlist request may have one started, a media request reads one already running. Both stamp the
 * device in watched_, and a sweep begun by start() has the host stop devices whose stamp has grown
 * too old. mutex_ guards the start and stop state, watchedMutex_ the stamps. An object comes from
 * create(), is started, then stopped for good: start() after stop() throws.
 */
#include "livestream/LiveStreamServer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "foundation/TolvaneError.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamHost.h"
#include "logging/Log.h"
#include "mcp/HTTPServerListener.h"
#include "platform/IOQueue.h"

namespace tolvane {

namespace {

// What the server reads of a device's stream: its playlist now, its
// playlist once it comes (nothing when `seconds` pass first or the stream
// stops), and a file of the device's folder by name:
//   <id>-init-<generation>.mp4   an encoder's initialisation segment
//   <id>-<sequence>.m4s          a media segment
std::optional<std::string> streamServerPlaylist(const LiveStream& stream) { return stream.playlist(); }

// A negative `seconds` is raised to zero, so a timeout below zero asks for no wait at all.
std::optional<std::string> streamServerWaitForPlaylist(const LiveStream& stream, double seconds) {
    return stream.waitForPlaylist(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

std::optional<std::vector<std::uint8_t>> streamServerMedia(const LiveStream& stream, std::string_view name) {
    return stream.media(name);
}

constexpr std::size_t streamServerMaxHeaderBytes = 16'384;
// Browsers send no bodies here; a request that announces one is refused.
constexpr std::size_t streamServerMaxBodyBytes = 0;
// The sweep looks this often, so a stream can outlive its idle timeout by about five seconds.
constexpr std::chrono::seconds streamServerSweepInterval{5};

// address() matches this name, but the index item, devicesReply() and the player script spell it
// out themselves; a change here has to be made in all of them.
constexpr std::string_view streamServerPlaylistName = "index.m3u8";
constexpr std::string_view streamServerDevicesName = "devices.json";
constexpr std::string_view streamServerAllowedMethods = "GET, HEAD, OPTIONS";
constexpr std::string_view streamServerNoPicture =
    "No picture came from the device yet. Try again in a moment.";
constexpr std::string_view streamServerStopping = "Tolvane is stopping.";

// The player script for browsers that can't play HLS themselves, and the
// digest of that exact file, so that a changed file is never run.
constexpr std::string_view streamServerPlayerScript =
    "https://cdn.jsdelivr.net/npm/hls.js@1.7.4/dist/hls.min.js";
// Belongs to the address above: the browser hashes what it loads and refuses a script that doesn't
// match. Change both together, or the player page ends up in the script's onerror message.
constexpr std::string_view streamServerPlayerScriptDigest =
    "sha384-p9vgU/7IYJWd3I4STrtqxqR/2cAQlhIX7D/HrTnIMEjjcUox165b7se7sxmm3zDg";

// Used for plain answers and errors; the text gets a final newline, so callers pass it without
// one.
PlainHTTPResponse streamServerText(std::string_view text, int status) {
    PlainHTTPResponse response;
    response.status = status;
    response.headers["Content-Type"] = "text/plain; charset=utf-8";
    response.body = text::bytes(std::string(text) + "\n");
    return response;
}

// Built once on first use, which C++ guards against concurrent first calls. Callers return it by
// value, so respond() adds its headers to a copy and the shared one stays as built.
const PlainHTTPResponse& streamServerNotFound() {
    static const PlainHTTPResponse notFound = streamServerText("Not found.", 404);
    return notFound;
}

// The location is a path without scheme or host, which the browser resolves against the address it
// asked, so the redirect keeps whatever host and port the client used.
PlainHTTPResponse streamServerRedirect(std::string location) {
    PlainHTTPResponse response;
    response.status = 301;
    response.headers["Location"] = std::move(location);
    return response;
}

// Covers element content and quoted attribute values alike, hence both kinds of quotes. One pass
// over the input means an `&` it writes is not escaped again: "a<b" gives "a&lt;b", while "a&lt;b"
// gives "a&amp;lt;b".
std::string streamServerEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Returns -1 for anything but a hex digit, which the decoder takes as a broken escape; both letter
// cases count.
int streamServerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path segment with its percent escapes undone; the segment itself when
// an escape is broken or the bytes it gives are not UTF-8.
std::string streamServerDecoded(std::string_view segment) {
    if (segment.find('%') == std::string_view::npos) return std::string(segment);
    std::string decoded;
    decoded.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded += segment[i];
            continue;
        }
        // An escape needs two characters after the percent sign. In "ab%4" the sign is at 2 and
        // the size is 4, so 2 + 2 >= 4 and the segment is returned undecoded; in "%41" 0 + 2 < 3
        // and decoding goes on.
        if (i + 2 >= segment.size()) return std::string(segment);
        const int high = streamServerHexValue(segment[i + 1]);
        const int low = streamServerHexValue(segment[i + 2]);
        if (high < 0 || low < 0) return std::string(segment);
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Because address() splits the path before
        // decoding, such a slash stays inside its segment and makes no new one.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // "%FF" decodes to a byte that can't stand alone in UTF-8, so the three characters "%FF" come
    // back instead.
    return text::isValidUTF8(decoded) ? decoded : std::string(segment);
}

// A decimal integer with an optional sign, digits only and within 64 bits.
std::optional<std::int64_t> streamServerInteger(std::string_view digits) {
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches the empty string as well as a sign with nothing after it.
    if (digits.empty()) return std::nullopt;
    // The magnitude is gathered unsigned, as the negative side reaches one further: 2^63 for a
    // minus sign, 2^63 - 1 otherwise.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the product can't pass the limit. With limit
        // 9223372036854775807 and magnitude 922337203685477580, the digit 7 allows up to
        // 922337203685477580 and passes; the digit 8 allows only 922337203685477579 and is
        // refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // 2^63 doesn't fit a signed 64-bit number, so the smallest value can't be reached by negating
    // and is returned by name.
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
}

// The page frame both pages share: the title (escaped here) and the body
// (markup, written as it is).
std::string streamServerPage(std::string_view title, std::string_view body) {
    // Doubled braces are how fmt writes a single one; the two single pairs take the title and the
    // body. Braces inside the body need no doubling here, since fmt doesn't scan its arguments.
    // Text from a device has to be escaped before it goes into the body.
    return fmt::format(
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>{}</title>\n"
        "<style>\n"
        ":root {{ color-scheme: dark; }}\n"
        "html, body {{ margin: 0; height: 100%; background: #111; color: #ddd; font: 15px -apple-system, "
        "system-ui, sans-serif; }}\n"
        "body {{ display: flex; align-items: center; justify-content: center; }}\n"
        "video {{ max-width: 100%; max-height: 100%; background: #000; }}\n"
        "#status {{ position: fixed; bottom: 16px; left: 16px; right: 16px; margin: 0; text-align: center; "
        "color: #aaa; }}\n"
        ".index {{ align-self: flex-start; padding: 24px 16px; max-width: 640px; width: 100%; box-sizing: "
        "border-box; }}\n"
        ".index ul {{ padding: 0; list-style: none; }}\n"
        ".index li {{ padding: 10px 0; border-bottom: 1px solid #2a2a2a; }}\n"
        ".index span, .note {{ color: #888; }}\n"
        "a {{ color: #6cb4ff; }}\n"
        "a.raw {{ float: right; font-size: 13px; }}\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "{}\n"
        "</body>\n"
        "</html>\n",
        streamServerEscaped(title), body);
}

PlainHTTPResponse streamServerPageReply(std::string_view title, std::string_view body) {
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "text/html; charset=utf-8";
    response.body = text::bytes(streamServerPage(title, body));
    return response;
}

// A device's details on the index page: its model and OS version, those of
// the two that are known.
std::string streamServerDetails(const DeviceRecord& device) {
    // The dot goes in only between two known parts: model "M" and version "17" give "M · 17", a
    // version alone gives "17", and neither gives an empty string.
    std::string details = device.marketingName().value_or("");
    if (device.osVersion) details += (details.empty() ? "" : " \u00B7 ") + *device.osVersion;
    return details;
}

// The UDID is encoded twice, for the address and then for the attribute: pathComponent() leaves
// `&` and `'` as they are, so the HTML step is still needed. The links are relative and resolve
// correctly only when the index address ends in a slash, which address() ensures by redirecting.
std::string streamServerIndexItem(const DeviceRecord& device) {
    const auto path = streamServerEscaped(LiveStreamServer::pathComponent(device.udid.text()));
    return fmt::format(
        "<li><a href=\"./{0}/\">{1}</a> <span>{2}</span> <a class=\"raw\" href=\"./{0}/index.m3u8\">HLS "
        "playlist</a></li>",
        path, streamServerEscaped(device.name), streamServerEscaped(streamServerDetails(device)));
}

// The player: native HLS where the browser has it, else hls.js; every
// failure is tried again after 1, 2, 3, 4, then 5 seconds, so a page left
// open plays again once the device has a picture. A native player may lose
// its live stream without reporting an error (Chromium's keeps reloading a
// playlist that answers 404, and never takes up a stream started afresh
// under the same address): a picture that was moving and then stands still
// for 6 seconds while not paused counts as a failure as well.
std::string streamServerPlayerBody() {
    // The script's source is relative to the page, so the page's address must end in a slash.
    // `failures` goes back to zero whenever the video plays; the waiting text shows from the third
    // failure in a row, after pauses of 1 and 2 seconds. With hls.js only fatal errors count, and
    // each retry makes a new Hls object because the old one was destroyed. The two placeholders at
    // the end take the script's address, then its digest.
    return fmt::format(
        "<video id=\"screen\" autoplay muted playsinline></video>\n"
        "<p id=\"status\"></p>\n"
        "<script>\n"
        "(() => {{\n"
        "  const video = document.getElementById(\"screen\");\n"
        "  const status = document.getElementById(\"status\");\n"
        "  const source = \"index.m3u8\";\n"
        "  let failures = 0;\n"
        "  const say = (message) => {{ status.textContent = message; }};\n"
        "  const retry = (play) => {{\n"
        "    failures += 1;\n"
        "    if (failures > 2) say(\"Waiting for the device\u2026\");\n"
        "    setTimeout(play, Math.min(failures, 5) * 1000);\n"
        "  }};\n"
        "  video.addEventListener(\"playing\", () => {{ failures = 0; say(\"\"); }});\n"
        "  const playNatively = () => {{ video.src = source; }};\n"
        "  const playWithHls = () => {{\n"
        "    const hls = new Hls({{ liveSyncDurationCount: 2 }});\n"
        "    hls.on(Hls.Events.ERROR, (event, data) => {{\n"
        "      if (!data.fatal) return;\n"
        "      hls.destroy();\n"
        "      retry(playWithHls);\n"
        "    }});\n"
        "    hls.loadSource(source);\n"
        "    hls.attachMedia(video);\n"
        "  }};\n"
        "  if (video.canPlayType(\"application/vnd.apple.mpegurl\")) {{\n"
        "    let moving = false;\n"
        "    let shown = 0;\n"
        "    let still = 0;\n"
        "    const restartNatively = () => {{ moving = false; retry(playNatively); }};\n"
        "    video.addEventListener(\"error\", restartNatively);\n"
        "    video.addEventListener(\"playing\", () => {{ moving = true; }});\n"
        "    setInterval(() => {{\n"
        "      if (!moving || video.paused || video.currentTime !== shown) {{\n"
        "        shown = video.currentTime;\n"
        "        still = 0;\n"
        "        return;\n"
        "      }}\n"
        "      still += 1;\n"
        "      if (still < 6) return;\n"
        "      video.removeAttribute(\"src\");\n"
        "      video.load();\n"
        "      restartNatively();\n"
        "    }}, 1000);\n"
        "    playNatively();\n"
        "  }} else {{\n"
        "    const script = document.createElement(\"script\");\n"
        "    script.src = \"{}\";\n"
        "    script.integrity = \"{}\";\n"
        "    script.crossOrigin = \"anonymous\";\n"
        "    script.onload = playWithHls;\n"
        "    script.onerror = () => say(\"This browser can't play HLS by itself, and hls.js didn't "
        "load.\");\n"
        "    document.head.appendChild(script);\n"
        "  }}\n"
        "}})();\n"
        "</script>",
        streamServerPlayerScript, streamServerPlayerScriptDigest);
}

// Whether a Host header may stand in the device list's addresses: a host
// name or address with or without a port, nothing that could end the
// authority or the address early.
bool streamServerUsableHost(const std::string& host) {
    // Validity is checked before the conversion to scalars, so that toUTF32() is given only valid
    // UTF-8.
    if (host.empty() || !text::isValidUTF8(host)) return false;
    const auto scalars = text::toUTF32(host);
    // Brackets and colons let "[::1]:8080" through. A slash, `@`, `?`, `#` or a space fails, and
    // baseURL() then falls back to the loopback address.
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return text::isLetterOrDigit(c) || c == U'.' || c == U'-' || c == U':' || c == U'[' || c == U']' ||
               c == U'%';
    });
}

// Whether a request path's first segment is the token.
bool streamServerCarriesToken(std::string_view path, std::string_view token) {
    // The listener asks this with a request's head, before the request is routed; address() checks
    // the token again for the reply itself.
    if (path.empty() || path.front() != '/') return false;
    path.remove_prefix(1);
    const auto end = path.find_first_of("/?");
    // Decodes the segment just as address() does, so both agree on which spellings of the token
    // count. "/abc/devices.json" and "/abc?x" both yield "abc"; without a slash or `?` the whole
    // rest is taken.
    return LiveStreamServer::sameToken(streamServerDecoded(path.substr(0, end)), token);
}

}  // namespace

// Works in two steps because the listener's callbacks need a weak reference, which exists only
// once a shared_ptr owns the server. The listener is made here and opened by start().
std::shared_ptr<LiveStreamServer> LiveStreamServer::create(std::uint16_t port, std::string token,
                                                           bool allowsNetwork,
                                                           std::weak_ptr<LiveStreamHost> host,
                                                           Tunables tunables) {
    auto server = std::shared_ptr<LiveStreamServer>(
        new LiveStreamServer(port, std::move(token), allowsNetwork, std::move(host), tunables));
    std::weak_ptr<LiveStreamServer> weakServer = server;
    HTTPServerListener::Options options;
    options.host = allowsNetwork ? "0.0.0.0" : "127.0.0.1";
    options.port = port;
    // A connection gets as long for a whole request head as it may idle,
    // however slowly the head's bytes come, and one that has not shown the
    // token gives its place to a newcomer at the limit, as one that has and
    // doesn't read gives it to a newcomer with the token: neither trickling
    // heads, strangers' connections nor viewers that never read keep the
    // stream's viewers out.
    options.limits = HTTPConnection::Limits{streamServerMaxHeaderBytes, streamServerMaxBodyBytes,
                                            tunables.connectionIdleTimeout, nullptr, tunables.connectionIdleTimeout};
    options.refusesAtLimit = true;
    // Holds its own copy of the token, so it can answer without reaching the server object.
    options.admits = [token = server->token_](const HTTPRequest& head) {
        return streamServerCarriesToken(head.path, token);
    };
    // The server owns the listener and the listener this handler; a strong reference here would be
    // a cycle that keeps both alive. A request that comes after the server is gone gets a 503.
    options.handler = [weakServer](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (auto self = weakServer.lock()) return self->respond(request);
        return streamServerText(streamServerStopping, 503);
    };
    server->listener_ = HTTPServerListener::create(server->queue_, std::move(options));
    server->listener_->setConnectionLimit(tunables.maxConnections);
    // Looks up the server's onFailure at the time of the failure, so an owner may set it after
    // create() has returned.
    server->listener_->onFailure = [weakServer](std::exception_ptr error) {
        auto self = weakServer.lock();
        if (self && self->onFailure) self->onFailure(std::move(error));
    };
    return server;
}

// Leaves listener_ unset, since its callbacks need the shared owner that create() sets up. touch()
// and idleDevices() both read clock_, which keeps stamps and ages on one time base.
LiveStreamServer::LiveStreamServer(std::uint16_t port, std::string token, bool allowsNetwork,
                                   std::weak_ptr<LiveStreamHost> host, Tunables tunables)
    : port_(port),
      token_(std::move(token)),
      allowsNetwork_(allowsNetwork),
      host_(std::move(host)),
      tunables_(tunables),
      clock_([] { return hostMediaTime(); }),
      queue_(std::make_shared<IOQueue>("tolvane.livestream.http")) {}

// Waits for nothing: the sweep briefly holds a strong reference, which may be the last, so this
// can run on the sweep's own thread. listener_ is null when create() failed before making it.
LiveStreamServer::~LiveStreamServer() {
    sweeper_.cancel();
    if (listener_) listener_->close();
}

std::uint16_t LiveStreamServer::boundPort() const {
    return listener_->boundPort();
}

// Throws CancellationError when stop() came before or during the start, and passes on whatever the
// listener throws when it can't open.
void LiveStreamServer::start() {
    {
        std::lock_guard guard(mutex_);
        if (stopped_) throw CancellationError();
        // Set before the listener opens, so that a stop() arriving meanwhile knows there is a
        // listener to wait for. The lock is let go before opening, or that stop() would be held up
        // until the listener had opened.
        started_ = true;
    }
    try {
        listener_->start();
    } catch (...) {
        std::lock_guard guard(mutex_);
        started_ = false;  // nothing is left to wait for
        throw;
    }
    // The sweep must not own the server, or the server would live as long as its endless loop and
    // its destructor would never get to cancel it.
    std::weak_ptr<LiveStreamServer> weakSelf = shared_from_this();
    auto sweeper = Task<>::detached(
        [weakSelf] {
            for (;;) {
                this_task::sleep(streamServerSweepInterval);
                // Taken after the sleep and dropped at the end of each turn, so the task holds the
                // server only while it sweeps, and ends on the first turn that finds it gone.
                auto self = weakSelf.lock();
                if (!self) return;
                self->stopIdle(self->idleDevices());
            }
        },
        "livestream.sweep");
    {
        std::unique_lock lock(mutex_);
        if (stopped_ || !listener_->isOpen()) {
            // stop() came while the listener opened: it may have found
            // nothing to close yet.
            lock.unlock();
            sweeper.cancel();
            listener_->close();
            throw CancellationError();
        }
        // Stored under the same lock that checked stopped_: a stop() either came earlier and was
        // seen above, or comes later and finds the sweeper here to cancel.
        sweeper_ = std::move(sweeper);
    }
    Log::info(fmt::format("live stream server listening on port {} ({})", boundPort(),
                          allowsNetwork_ ? "every network interface" : "this computer only"));
}

// Closes at once and returns a task that ends when the listener has fully closed. The task is
// empty when the server never started, when its start failed, or when an earlier stop() already
// took the waiting.
Task<> LiveStreamServer::stop() {
    Task<> sweeper;
    bool listened = false;
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
        listened = std::exchange(started_, false);
        // Moved out under the lock but cancelled after it, so neither the cancelling nor the
        // closing runs while mutex_ is held.
        sweeper = std::exchange(sweeper_, Task<>());
    }
    sweeper.cancel();
    listener_->close();
    if (!listened) return {};
    // The task keeps the listener alive by itself, so the caller may drop the server before the
    // close is done.
    auto listener = listener_;
    return Task<>::detached([listener] { listener->waitClosed(); }, "livestream.stop");
}

// Playlist and media requests come here; opening the index, the device list or a player page
// doesn't count as watching.
void LiveStreamServer::touch(const std::string& udid) {
    const double now = clock_();
    std::lock_guard guard(watchedMutex_);
    watched_[udid] = now;
}

// An entry stays until a sweep removes it, so this can still be true shortly after the idle
// timeout has passed.
bool LiveStreamServer::watching(const std::string& udid) const {
    std::lock_guard guard(watchedMutex_);
    return watched_.count(udid) > 0;
}

// Takes the idle devices out of watched_ as it returns them. stopIdle() relies on that: a device
// that is back in the map by then has been asked for anew.
std::vector<std::string> LiveStreamServer::idleDevices() {
    const double now = clock_();
    std::vector<std::string> idle;
    std::lock_guard guard(watchedMutex_);
    for (auto it = watched_.begin(); it != watched_.end();) {
        // Strictly older: a stamp exactly idleTimeout old stays until a later sweep.
        if (now - it->second > tunables_.idleTimeout) {
            idle.push_back(it->first);
            // erase() hands back the next entry, which is why the loop's header has no step of its
            // own.
            it = watched_.erase(it);
        } else {
            ++it;
        }
    }
    return idle;
}

// Called without watchedMutex_ held: watching() takes that lock itself for each device, and the
// host's stopStream() runs outside it, so requests can go on stamping meanwhile.
void LiveStreamServer::stopIdle(const std::vector<std::string>& udids) {
    if (udids.empty()) return;
    auto host = host_.lock();
    if (!host) return;  // nothing to stop: the entries are simply dropped
    for (const auto& udid : udids) {
        if (watching(udid)) continue;  // asked for again meanwhile
        host->stopStream(udid);
    }
}

// Encodes byte by byte, so "a b/c" becomes "a%20b%2Fc" and "é", two bytes in UTF-8, becomes
// "%C3%A9". A percent sign is encoded too, as "%25", which lets streamServerDecoded() give back
// the exact UDID.
std::string LiveStreamServer::pathComponent(const std::string& udid) {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
    std::string encoded;
    encoded.reserve(udid.size());
    // Unsigned, so that bytes above 127 are formatted as two hex digits and not as negative
    // numbers.
    for (const unsigned char c : udid) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           allowed.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain)
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return encoded;
}

// Goes through all the bytes and gathers the differences instead of stopping at the first, so the
// time taken doesn't tell how much of the given text was right. Different lengths are turned down
// at once.
bool LiveStreamServer::sameToken(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// Sorts a path by its segments after the token. "/T/abc/index.m3u8?x=1" loses its query, splits
// into "", "T", "abc" and "index.m3u8", and with the first dropped its three segments make a
// playlist request for "abc".
LiveStreamServer::Address LiveStreamServer::address(std::string_view path, std::string_view token) {
    using Kind = Address::Kind;
    if (path.empty()) path = "/";
    // Cut before splitting, so that a slash in the query adds no segment.
    if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
    std::vector<std::string> segments;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        segments.push_back(streamServerDecoded(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    Address address;
    // The path must begin with a slash.
    if (!segments.front().empty()) return address;
    segments.erase(segments.begin());
    // A slash at the end leaves an empty last segment: "/T/" splits into "", "T" and "". Just one
    // is taken off, so "/T//" keeps an empty UDID as its second segment. For "/" nothing remains,
    // which the next check has to catch before front() is read.
    const bool finalSlash = !segments.empty() && segments.back().empty();
    if (finalSlash) segments.pop_back();
    // A wrong token returns the address as constructed, just like an unknown path, so the reply
    // doesn't tell the two apart.
    if (segments.empty() || !sameToken(segments.front(), token)) return address;
    const std::string root = "/" + std::string(token) + "/";
    switch (segments.size()) {
        case 1:
            if (finalSlash) {
                address.kind = Kind::index;
            } else {
                // Without the slash, the index page's "./" links would resolve one level too high
                // and lose the token.
                address.kind = Kind::redirect;
                address.location = root;
            }
            return address;
        case 2:
            // Compared before the final slash is looked at, so "devices.json/" gives the list as
            // well, and this name is never taken for a UDID.
            if (segments[1] == streamServerDevicesName) {
                address.kind = Kind::devices;
            } else if (finalSlash) {
                address.kind = Kind::player;
                address.udid = std::move(segments[1]);
            } else {
                // From "/T/abc" the player's "index.m3u8" would resolve to "/T/index.m3u8", so the
                // browser is sent to "/T/abc/". The segment was decoded above and has to be
                // encoded again, or a space or line break in it would end up raw in the Location
                // header.
                address.kind = Kind::redirect;
                address.location = root + pathComponent(segments[1]) + "/";
            }
            return address;
        case 3:
            if (segments[2] == streamServerPlaylistName) {
                address.kind = Kind::playlist;
            } else if (segments[2].ends_with(".m4s") || segments[2].ends_with(".mp4")) {
                // The ending alone picks the kind; whether there is such a file is for the stream
                // to say in mediaReply().
                address.kind = Kind::media;
                address.file = std::move(segments[2]);
            } else {
                return address;
            }
            address.udid = std::move(segments[1]);
            return address;
        default:
            return address;
    }
}

// Returns the first and last byte, both included, or nothing when the range can't be served, which
// mediaReply() answers with 416. Of 1000 bytes, "bytes=0-499" gives 0 to 499, "bytes=900-" gives
// 900 to 999, "bytes=-200" gives 800 to 999, and "bytes=1000-" gives nothing.
std::optional<LiveStreamServer::ByteRange> LiveStreamServer::byteRange(std::string_view value,
                                                                       std::size_t count) {
    const auto trimmed = text::trimmedBlanks(value);
    constexpr std::string_view unit = "bytes=";
    // An empty file has no last byte to name, so no range of it can be served.
    if (!std::string_view(trimmed).starts_with(unit) || count == 0) return std::nullopt;
    const std::string_view ranges = std::string_view(trimmed).substr(unit.size());
    if (ranges.find(',') != std::string_view::npos) return std::nullopt;  // only one range
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto left = text::trimmedBlanks(ranges.substr(0, dash));
    const auto right = text::trimmedBlanks(ranges.substr(dash + 1));
    // Counts beyond what a signed 64-bit number holds are never served whole.
    const auto length = static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    if (!left.empty()) {
        const auto first = streamServerInteger(left);
        if (!first || *first < 0 || *first >= length) return std::nullopt;
        std::int64_t last = length - 1;
        if (!right.empty()) {
            const auto asked = streamServerInteger(right);
            if (!asked) return std::nullopt;
            // An end past the file is cut to its last byte: "500-5000" of 1000 bytes becomes 500
            // to 999.
            last = std::min(*asked, length - 1);
        }
        // Refuses "500-100", and also "5--3", whose right side reads as -3.
        if (last < *first) return std::nullopt;
        return ByteRange{static_cast<std::size_t>(*first), static_cast<std::size_t>(last)};
    }
    // The last N bytes.
    if (right.empty()) return std::nullopt;
    const auto suffix = streamServerInteger(right);
    if (!suffix || *suffix < 1) return std::nullopt;
    // Asking for more than there is gives the whole file: the last 5000 of 1000 bytes are 0 to
    // 999.
    const std::int64_t first = *suffix > length ? 0 : length - *suffix;
    return ByteRange{static_cast<std::size_t>(first), static_cast<std::size_t>(length - 1)};
}

// HEAD takes the same route as GET and only loses its body at the end, so a HEAD for a playlist
// starts the stream as well.
PlainHTTPResponse LiveStreamServer::respond(const HTTPRequest& request) {
    const auto method = text::uppercased(request.method);
    PlainHTTPResponse response;
    if (method == "GET" || method == "HEAD") {
        response = route(request);
    } else if (method == "OPTIONS") {
        // The answer to a browser's preflight: a player on another site may send a Range header,
        // and the browser may remember this for a day (86400 seconds).
        response.status = 204;
        response.headers["Access-Control-Allow-Methods"] = std::string(streamServerAllowedMethods);
        response.headers["Access-Control-Allow-Headers"] = "Range";
        response.headers["Access-Control-Max-Age"] = "86400";
    } else {
        response = streamServerText("Only GET and HEAD.", 405);
        response.headers["Allow"] = std::string(streamServerAllowedMethods);
    }
    // Set on whatever reply was built, errors included, so that a player embedded in another
    // site's page can read the status and the text too.
    response.headers["Access-Control-Allow-Origin"] = "*";
    response.omitsBody = method == "HEAD";
    return response;
}

PlainHTTPResponse LiveStreamServer::route(const HTTPRequest& request) {
    using Kind = Address::Kind;
    auto asked = address(request.path, token_);
    switch (asked.kind) {
        case Kind::notFound:
            return streamServerNotFound();
        case Kind::redirect:
            return streamServerRedirect(std::move(asked.location));
        case Kind::index:
            return indexPage();
        case Kind::devices:
            return devicesReply(request);
        case Kind::player:
            return playerPage(asked.udid);
        case Kind::playlist:
            return playlistReply(asked.udid);
        case Kind::media:
            return mediaReply(asked.udid, asked.file, request.headerValue("Range"));
    }
    return streamServerNotFound();
}

// Asks the host anew each time, so a device that has gone is no longer found. The match is moved
// out of the temporary list, which lives until the loop ends.
std::optional<DeviceRecord> LiveStreamServer::device(const std::string& udid) {
    auto host = host_.lock();
    if (!host) return std::nullopt;
    for (auto& device : host->streamableDevices())
        if (device.udid.text() == udid) return std::move(device);
    return std::nullopt;
}

std::string LiveStreamServer::baseURL(const HTTPRequest& request) const {
    // The client's own Host header comes first, since it names the address by which the client
    // reached this server; the server only knows what it bound.
    const auto* host = request.headerValue("Host");
    if (host && streamServerUsableHost(*host)) return "http://" + *host;
    // With port 0 the system picked the port: name the one it picked.
    const auto bound = boundPort();
    return fmt::format("http://127.0.0.1:{}", bound != 0 ? bound : port_);
}

// The addresses are absolute, unlike the index page's links, so they still work outside a browser
// page. When the host is gone the list is empty rather than an error.
PlainHTTPResponse LiveStreamServer::devicesReply(const HTTPRequest& request) {
    std::vector<DeviceRecord> devices;
    if (auto host = host_.lock()) devices = host->streamableDevices();
    const auto base = baseURL(request) + "/" + token_ + "/";
    auto list = nlohmann::json::array();
    for (const auto& device : devices) {
        const auto path = base + pathComponent(device.udid.text());
        nlohmann::json entry = {
            {"name", device.name},
            {"udid", device.udid.text()},
            {"page", path + "/"},
            {"playlist", path + "/index.m3u8"},
            {"watching", watching(device.udid.text())},
        };
        // An unknown model or version leaves its key out instead of writing null, so readers must
        // expect either to be absent.
        if (auto model = device.marketingName()) entry["model"] = *model;
        if (device.osVersion) entry["osVersion"] = *device.osVersion;
        list.push_back(std::move(entry));
    }
    JsonStyle style;
    style.sortedKeys = true;
    style.pretty = true;
    style.escapeSlashes = false;
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    response.body = text::bytes(writeJson(nlohmann::json{{"devices", std::move(list)}}, style));
    return response;
}

// Can hold its thread for as long as startStream() waits for the mirror, plus firstSegmentTimeout.
// An unlisted device gets 404; a stream that can't start or has no picture yet gets 503 with
// Retry-After, so clients know to come back.
PlainHTTPResponse LiveStreamServer::playlistReply(const std::string& udid) {
    auto host = host_.lock();
    // No stream is started for a device that isn't listed.
    if (!host || !device(udid)) return streamServerNotFound();
    std::shared_ptr<LiveStream> stream;
    try {
        stream = host->startStream(udid);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        auto refused = streamServerText(displayDescription(error), 503);
        refused.headers["Retry-After"] = "5";
        return refused;
    }
    if (!stream) return streamServerNotFound();
    // Stamped before the wait below: if no playlist ever comes, the started stream is still in
    // watched_, and the sweep can have it stopped.
    touch(udid);
    auto playlist = streamServerPlaylist(*stream);
    // Waits only when there is no playlist yet, so requests to a stream already under way are
    // answered at once.
    if (!playlist) playlist = streamServerWaitForPlaylist(*stream, tunables_.firstSegmentTimeout);
    if (!playlist) {
        auto waiting = streamServerText(streamServerNoPicture, 503);
        waiting.headers["Retry-After"] = "2";
        return waiting;
    }
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "application/vnd.apple.mpegurl";
    // The playlist changes as segments are added, so a cached copy has to be checked with the
    // server before it is used again.
    response.headers["Cache-Control"] = "no-cache";
    response.body = text::bytes(*playlist);
    return response;
}

PlainHTTPResponse LiveStreamServer::mediaReply(const std::string& udid, const std::string& file,
                                               const std::string* range) {
    auto host = host_.lock();
    if (!host) return streamServerNotFound();
    // Media never starts a stream.
    auto stream = host->stream(udid);
    if (!stream) return streamServerNotFound();
    // Done before the file is looked up, so asking for a segment that is gone also keeps the
    // stream running.
    touch(udid);
    auto bytes = streamServerMedia(*stream, file);
    if (!bytes) return streamServerNotFound();
    PlainHTTPResponse response;
    response.headers["Content-Type"] = "video/mp4";
    response.headers["Cache-Control"] = "max-age=60";
    response.headers["Accept-Ranges"] = "bytes";
    // Without a Range header the whole file is moved into the reply, not copied.
    if (!range) {
        response.body = std::move(*bytes);
        return response;
    }
    const auto count = bytes->size();
    const auto wanted = byteRange(*range, count);
    if (!wanted) {
        response.status = 416;
        response.headers["Content-Range"] = fmt::format("bytes */{}", count);
        return response;
    }
    response.status = 206;
    response.headers["Content-Range"] = fmt::format("bytes {}-{}/{}", wanted->first, wanted->last, count);
    // The last byte is included, hence the + 1: a range of 0 to 499 copies 500 bytes.
    response.body.assign(bytes->begin() + static_cast<std::ptrdiff_t>(wanted->first),
                         bytes->begin() + static_cast<std::ptrdiff_t>(wanted->last) + 1);
    return response;
}

// A host that is gone looks the same as one with no devices.
PlainHTTPResponse LiveStreamServer::indexPage() {
    std::vector<DeviceRecord> devices;
    if (auto host = host_.lock()) devices = host->streamableDevices();
    std::string list;
    if (devices.empty()) {
        list = "<p>No devices are connected.</p>";
    } else {
        list = "<ul>\n";
        for (const auto& device : devices) list += streamServerIndexItem(device) + "\n";
        list += "</ul>";
    }
    // The list goes in as markup, its texts already escaped by streamServerIndexItem().
    const auto body = fmt::format(
        "<main class=\"index\">\n"
        "<h1>Live Streams</h1>\n"
        "{}\n"
        "<p class=\"note\">Each device's screen as an HLS video, a few seconds behind. Embed a device's page "
        "in an "
        "iframe, or play its playlist in any HLS player.</p>\n"
        "</main>",
        list);
    return streamServerPageReply("Tolvane Live Streams", body);
}

// The UDID only decides whether there is a page; the script finds its playlist by the page's own
// address. The stream starts when the browser asks for that playlist, not here.
PlainHTTPResponse LiveStreamServer::playerPage(const std::string& udid) {
    const auto found = device(udid);
    if (!found) return streamServerNotFound();
    // The device's name goes in unescaped, because streamServerPage() escapes the title; escaping
    // it here too would show the entities.
    return streamServerPageReply(found->name + " \u2013 Tolvane", streamServerPlayerBody());
}

}  // namespace tolvane
