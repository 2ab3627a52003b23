// The live-stream server on loopback: every route with its status, body and
// headers, the token checked before the host is asked anything, the pages
// with names that hold markup, the device list, the playlist that starts a
// device's stream and the media with byte ranges, the host's refusals, the
// listener's connection limit and idle time-outs, stopping, and the idle
// sweep that stops a stream nobody watches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "LoopbackHTTP.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamHost.h"
#include "livestream/LiveStreamServer.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr const char* liveServerToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* liveServerStreamID = "5f3a09c2";

// Streams that start with one grey picture and segment quickly; every
// requirement the server calls is counted.
class LiveServerTestHost : public LiveStreamHost {
  public:
    std::vector<DeviceRecord> devices;
    std::optional<std::string> refusal;  // startStream throws this
    bool pictures = true;                // new streams get a picture
    std::atomic<int> calls{0};
    std::atomic<int> starts{0};

    std::vector<DeviceRecord> streamableDevices() override {
        ++calls;
        std::lock_guard guard(mutex_);
        return devices;
    }
    std::shared_ptr<LiveStream> startStream(const std::string& udid) override {
        ++calls;
        ++starts;
        if (refusal) throw TolvaneError(*refusal);
        std::lock_guard guard(mutex_);
        if (auto found = streams_.find(udid); found != streams_.end()) return found->second;
        LiveStream::Settings settings;
        settings.segmentDuration = 0.2;
        settings.minimumSegments = 2;
        settings.repeatInterval = 0.04;
        // Real time, so that segments come while a test holds the process clock.
        auto stream = std::make_shared<LiveStream>(settings, liveServerStreamID, [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        });
        if (pictures) {
            auto image = std::make_shared<RGBAImage>();
            image->width = 64;
            image->height = 48;
            image->pixels.assign(64 * 48 * 4, 200);
            stream->append(MirrorFrame{std::shared_ptr<const RGBAImage>(image)});
        }
        streams_[udid] = stream;
        return stream;
    }
    std::shared_ptr<LiveStream> stream(const std::string& udid) override {
        ++calls;
        std::lock_guard guard(mutex_);
        auto found = streams_.find(udid);
        return found == streams_.end() ? nullptr : found->second;
    }
    void stopStream(const std::string& udid) override {
        ++calls;
        std::lock_guard guard(mutex_);
        stopped_.push_back(udid);
        stoppedAt_ = hostMediaTime();
        if (auto found = streams_.find(udid); found != streams_.end()) {
            found->second->stop();
            streams_.erase(found);
        }
    }
    std::vector<std::string> stopped() {
        std::lock_guard guard(mutex_);
        return stopped_;
    }
    double stoppedAt() {
        std::lock_guard guard(mutex_);
        return stoppedAt_;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LiveStream>> streams_;
    std::vector<std::string> stopped_;
    double stoppedAt_ = 0;
};

DeviceRecord liveServerPhone() {
    DeviceRecord phone("SIM/ONE 1", "Tap <&> \"Phone\" 'one'");
    phone.productType = "iPhone17,1";
    phone.osVersion = "18.2";
    return phone;
}

struct LiveStreamServerFixture : ::testing::Test {
    std::shared_ptr<LiveServerTestHost> host = std::make_shared<LiveServerTestHost>();
    std::shared_ptr<LiveStreamServer> server;
    std::uint16_t port = 0;

    void SetUp() override { host->devices = {liveServerPhone(), DeviceRecord("SIM-TWO", "Second")}; }
    void startServer(LiveStreamServer::Tunables tunables = {}) {
        server = LiveStreamServer::create(0, liveServerToken, false, host, tunables);
        server->start();
        port = server->boundPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (server) waitReady(server->stop(), "the server's stop");
    }
    static std::string at(const std::string& rest) { return std::string("/") + liveServerToken + "/" + rest; }
    LoopbackReply ask(const std::string& path, const std::string& method = "GET",
                      const std::string& headers = "") const {
        return loopbackExchange(port, method + " " + path +
                                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                          headers + "Connection: close\r\n\r\n");
    }
};

}  // namespace

TEST(LiveStreamServerReaders, PathsAreReadUnderTheTokenOnly) {
    using Kind = LiveStreamServer::Address::Kind;
    using Address = LiveStreamServer::Address;
    const std::string t = liveServerToken;
    const auto found = [](Kind kind, std::string udid = "", std::string file = "") {
        return Address{kind, "", std::move(udid), std::move(file)};
    };
    const auto redirect = [](std::string location) {
        return Address{Kind::redirect, std::move(location), "", ""};
    };
    const Address none;
    struct Case {
        std::string path;
        Address expected;
    };
    const std::vector<Case> cases = {
        {"/" + t + "/", found(Kind::index)},
        {"/" + t + "/?a=b/c", found(Kind::index)},
        {"/" + t, redirect("/" + t + "/")},
        {"/" + t + "?x=1", redirect("/" + t + "/")},
        {"/%30" + t.substr(1) + "/", found(Kind::index)},  // the token's segment is decoded first
        {"/" + t + "/devices.json", found(Kind::devices)},
        {"/" + t + "/devices.json/", found(Kind::devices)},
        {"/" + t + "/devices.json?x=1", found(Kind::devices)},
        {"/" + t + "/a%2Fb%20c/", found(Kind::player, "a/b c")},
        {"/" + t + "/a%2Fb%20c", redirect("/" + t + "/a%2Fb%20c/")},
        {"/" + t + "//", found(Kind::player, "")},
        {"/" + t + "/%zz/", found(Kind::player, "%zz")},  // a broken escape stays as it is
        {"/" + t + "/%C3/", found(Kind::player, "%C3")},  // so do bytes that aren't UTF-8
        {"/" + t + "/%C3%A9/", found(Kind::player, "\u00E9")},
        {"/" + t + "/..%2F..%2Fetc/", found(Kind::player, "../../etc")},  // only ever a name to look up
        {"/" + t + "/SIM/index.m3u8", found(Kind::playlist, "SIM")},
        {"/" + t + "/SIM/index.m3u8/", found(Kind::playlist, "SIM")},
        {"/" + t + "/SIM/5f-17.m4s", found(Kind::media, "SIM", "5f-17.m4s")},
        {"/" + t + "/SIM/5f-init-0.mp4/?x", found(Kind::media, "SIM", "5f-init-0.mp4")},
        {"/" + t + "/SIM/..%2F5f-17.m4s", found(Kind::media, "SIM", "../5f-17.m4s")},
        {"/" + t + "/SIM/0.ts", none},
        {"/" + t + "/SIM/x/7.m4s", none},
        {"/" + t + "/SIM/index.m3u8/x", none},
        {"/", none},
        {"", none},
        {t + "/", none},
        {"/" + t.substr(1) + "/", none},
        {"/" + t + "x/", none},
        {"/" + t.substr(0, 47) + "0/", none},
        {"/X/" + t + "/", none},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveStreamServer::address(c.path, t), c.expected) << c.path;
}

TEST(LiveStreamServerReaders, ByteRangesAreReadStrictly) {
    using Range = LiveStreamServer::ByteRange;
    struct Case {
        std::string value;
        std::size_t count;
        std::optional<Range> expected;
    };
    const std::vector<Case> cases = {
        {"bytes=0-99", 1000, Range{0, 99}},
        {"bytes=900-", 1000, Range{900, 999}},
        {"bytes=-100", 1000, Range{900, 999}},
        {"bytes=-2000", 1000, Range{0, 999}},
        {"bytes=-1000", 1000, Range{0, 999}},
        {"bytes=0-5000", 1000, Range{0, 999}},
        {"bytes=999-999", 1000, Range{999, 999}},
        {" \tbytes= 10 - 20\u00A0", 1000, Range{10, 20}},  // blanks around the value and its sides
        {"bytes=+10-+20", 1000, Range{10, 20}},
        {"bytes=0-99999999999999999999", 1000, std::nullopt},  // too large to read
        {"bytes=99999999999999999999-", 1000, std::nullopt},
        {"bytes=-99999999999999999999", 1000, std::nullopt},
        {"bytes=0-9223372036854775807", 1000, Range{0, 999}},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=5-1", 1000, std::nullopt},
        {"bytes=0-1,5-6", 1000, std::nullopt},
        {"items=0-1", 1000, std::nullopt},
        {"Bytes=0-1", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes=5", 1000, std::nullopt},
        {"bytes=a-5", 1000, std::nullopt},
        {"bytes=5-a", 1000, std::nullopt},
        {"bytes=0--3", 1000, std::nullopt},
        {"bytes=0-1\n", 1000, std::nullopt},  // line breaks are not blanks
        {"", 1000, std::nullopt},
        {"bytes=0-0", 0, std::nullopt},
        {"bytes=-1", 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveStreamServer::byteRange(c.value, c.count), c.expected) << c.value << " of " << c.count;
}

TEST(LiveStreamServerReaders, TokensCompareWholeAndIdsBecomeOnePathSegment) {
    const std::string t = liveServerToken;
    EXPECT_TRUE(LiveStreamServer::sameToken(t, t));
    EXPECT_FALSE(LiveStreamServer::sameToken(std::string(t).replace(0, 1, "1"), t));
    EXPECT_FALSE(LiveStreamServer::sameToken(std::string(t).replace(47, 1, "0"), t));
    EXPECT_FALSE(LiveStreamServer::sameToken(t + "0", t));
    EXPECT_FALSE(LiveStreamServer::sameToken("", t));
    EXPECT_TRUE(LiveStreamServer::sameToken("", ""));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"00008110-001A2B3C4D5E601E", "00008110-001A2B3C4D5E601E"},
        {"emulator-5554", "emulator-5554"},
        {"192.168.1.20:5555", "192.168.1.20:5555"},
        {"a~b_c!$&'()*+,;=@", "a~b_c!$&'()*+,;=@"},
        {"a/b", "a%2Fb"},
        {"a b?c#d%", "a%20b%3Fc%23d%25"},
        {"\u00E9", "%C3%A9"},
    };
    for (const auto& [udid, segment] : cases) {
        EXPECT_EQ(LiveStreamServer::pathComponent(udid), segment) << udid;
        // And routing reads the device's own id back.
        EXPECT_EQ(LiveStreamServer::address("/" + t + "/" + segment + "/", t).udid, udid);
    }
}

TEST_F(LiveStreamServerFixture, EveryRouteAnswersWithItsStatusBodyAndHeaders) {
    startServer();
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string body;
        std::map<std::string, std::string> headers;  // besides the cross-origin one
    };
    const std::string text = "text/plain; charset=utf-8";
    const std::string allowed = "GET, HEAD, OPTIONS";
    const std::string token = liveServerToken;
    const std::vector<Case> cases = {
        {"GET", "/" + token, 301, "", {{"location", "/" + token + "/"}, {"content-length", "0"}}},
        {"GET", at("SIM%2FONE%201"), 301, "", {{"location", at("SIM%2FONE%201/")}}},
        {"GET", "/", 404, "Not found.\n", {{"content-type", text}, {"cache-control", "no-store"}}},
        {"GET", "/" + token + "x/", 404, "Not found.\n", {{"content-type", text}}},
        {"GET", "/other/" + token + "/", 404, "Not found.\n", {}},
        {"GET", at("UNKNOWN/"), 404, "Not found.\n", {}},
        {"GET", at("UNKNOWN/index.m3u8"), 404, "Not found.\n", {}},
        {"GET", at("SIM-TWO/5f3a09c2-0.m4s"), 404, "Not found.\n", {}},  // no stream yet
        {"GET", at("SIM-TWO/other.txt"), 404, "Not found.\n", {}},
        {"get", at(""), 200, "", {{"content-type", "text/html; charset=utf-8"}}},
        {"POST", at(""), 405, "Only GET and HEAD.\n", {{"allow", allowed}, {"content-type", text}}},
        {"DELETE", "/", 405, "Only GET and HEAD.\n", {{"allow", allowed}}},
        {"OPTIONS",
         "/anything",
         204,
         "",
         {{"access-control-allow-methods", allowed},
          {"access-control-allow-headers", "Range"},
          {"access-control-max-age", "86400"},
          {"content-length", "0"}}},
        {"OPTIONS", at("SIM-TWO/index.m3u8"), 204, "", {{"access-control-max-age", "86400"}}},
    };
    for (const auto& c : cases) {
        auto reply = ask(c.path, c.method);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (c.status != 200) {
            EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
        }
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "*") << c.method << " " << c.path;
        for (const auto& [name, value] : c.headers) {
            const auto found = reply.headers.find(name);
            EXPECT_TRUE(found != reply.headers.end() && found->second == value)
                << c.method << " " << c.path << ": " << name;
        }
    }
    EXPECT_EQ(host->starts, 0);  // nothing above starts a stream

    // HEAD is routed like GET and leaves out only the body.
    auto index = ask(at(""));
    auto head = ask(at(""), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.headers["content-length"], std::to_string(index.body.size()));
}

TEST_F(LiveStreamServerFixture, NothingAskedWithoutTheTokenReachesTheHost) {
    startServer();
    const std::string token = liveServerToken;
    const std::vector<std::string> wrongTokens = {
        std::string(token).replace(0, 1, "f"),
        std::string(token).replace(47, 1, "0"),
        token.substr(0, 47),
        token + "0",
        "",
        "%zz",
    };
    for (const auto& wrong : wrongTokens)
        for (const std::string rest :
             {"", "devices.json", "SIM-TWO/", "SIM-TWO", "SIM-TWO/index.m3u8", "SIM-TWO/5f3a09c2-0.m4s"}) {
            const auto path = "/" + wrong + "/" + rest;
            auto reply = ask(path);
            EXPECT_EQ(reply.status, 404) << path;
            EXPECT_EQ(reply.body, "Not found.\n") << path;
        }
    EXPECT_EQ(host->calls, 0);
}

TEST_F(LiveStreamServerFixture, ThePagesShowDeviceNamesAsText) {
    startServer();
    const auto phone = liveServerPhone();
    ASSERT_TRUE(phone.marketingName());
    auto index = ask(at(""));
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(index.headers["cache-control"], "no-store");
    EXPECT_NE(index.body.find("<title>Tolvane Live Streams</title>"), std::string::npos);
    const auto items =
        "<ul>\n"
        "<li><a href=\"./SIM%2FONE%201/\">Tap &lt;&amp;&gt; &quot;Phone&quot; &#39;one&#39;</a> <span>" +
        *phone.marketingName() +
        " \u00B7 18.2</span> <a class=\"raw\" href=\"./SIM%2FONE%201/index.m3u8\">HLS playlist</a></li>\n"
        "<li><a href=\"./SIM-TWO/\">Second</a> <span></span> <a class=\"raw\" "
        "href=\"./SIM-TWO/index.m3u8\">HLS playlist</a></li>\n"
        "</ul>\n";
    EXPECT_NE(index.body.find("<h1>Live Streams</h1>\n" + items + "<p class=\"note\">"), std::string::npos)
        << index.body;

    // The links of an item reach the device's page and playlist.
    auto page = ask(at("SIM%2FONE%201/"));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(
        page.body.find("<title>Tap &lt;&amp;&gt; &quot;Phone&quot; &#39;one&#39; \u2013 Tolvane</title>"),
        std::string::npos)
        << page.body;
    for (const std::string part : {
             "<video id=\"screen\" autoplay muted playsinline></video>\n<p id=\"status\"></p>\n<script>\n",
             "const source = \"index.m3u8\";",
             "canPlayType(\"application/vnd.apple.mpegurl\")",
             "liveSyncDurationCount: 2",
             "script.src = \"https://cdn.jsdelivr.net/npm/hls.js@1.7.4/dist/hls.min.js\";",
             "script.integrity = \"sha384-",
             "script.crossOrigin = \"anonymous\";",
             "Waiting for the device\u2026",
             "This browser can't play HLS by itself, and hls.js didn't load.",
         })
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    EXPECT_EQ(page.body.find("Tap <&>"), std::string::npos);
    EXPECT_EQ(ask(at("UNKNOWN/")).status, 404);
    EXPECT_EQ(host->starts, 0);  // a page starts no stream

    // With no devices, the whole page.
    host->devices.clear();
    auto empty = ask(at(""));
    EXPECT_EQ(
        empty.body,
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Tolvane Live Streams</title>\n"
        "<style>\n"
        ":root { color-scheme: dark; }\n"
        "html, body { margin: 0; height: 100%; background: #111; color: #ddd; font: 15px -apple-system, "
        "system-ui, sans-serif; }\n"
        "body { display: flex; align-items: center; justify-content: center; }\n"
        "video { max-width: 100%; max-height: 100%; background: #000; }\n"
        "#status { position: fixed; bottom: 16px; left: 16px; right: 16px; margin: 0; text-align: center; "
        "color: #aaa; }\n"
        ".index { align-self: flex-start; padding: 24px 16px; max-width: 640px; width: 100%; box-sizing: "
        "border-box; }\n"
        ".index ul { padding: 0; list-style: none; }\n"
        ".index li { padding: 10px 0; border-bottom: 1px solid #2a2a2a; }\n"
        ".index span, .note { color: #888; }\n"
        "a { color: #6cb4ff; }\n"
        "a.raw { float: right; font-size: 13px; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<main class=\"index\">\n"
        "<h1>Live Streams</h1>\n"
        "<p>No devices are connected.</p>\n"
        "<p class=\"note\">Each device's screen as an HLS video, a few seconds behind. Embed a device's page "
        "in an iframe, or play its playlist in any HLS player.</p>\n"
        "</main>\n"
        "</body>\n"
        "</html>\n");

    // Without a host, the same as no devices.
    host.reset();
    EXPECT_EQ(ask(at("")).body, empty.body);
    EXPECT_EQ(ask(at("SIM-TWO/")).status, 404);
    EXPECT_EQ(ask(at("SIM-TWO/index.m3u8")).status, 404);
}

TEST_F(LiveStreamServerFixture, TheDeviceListNamesTheRequestsHost) {
    startServer();
    const auto phone = liveServerPhone();
    const auto list = [&](const std::string& path, const std::string& hostHeader) {
        auto reply = loopbackExchange(
            port, "GET " + path + " HTTP/1.1\r\n" + hostHeader + "Connection: close\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
        return reply;
    };
    const auto reply = list(at("devices.json?x=1"), "Host: stream.local:8080\r\n");
    EXPECT_NE(reply.body.find("\n"), std::string::npos);                     // pretty-printed
    EXPECT_NE(reply.body.find("\"http://stream.local"), std::string::npos);  // "/" unescaped
    const auto json = readJson(reply.body);
    const auto base = "http://stream.local:8080/" + std::string(liveServerToken) + "/";
    nlohmann::json first = {{"name", phone.name},
                            {"udid", phone.udid.text()},
                            {"page", base + "SIM%2FONE%201/"},
                            {"playlist", base + "SIM%2FONE%201/index.m3u8"},
                            {"watching", false},
                            {"model", *phone.marketingName()},
                            {"osVersion", "18.2"}};
    nlohmann::json second = {{"name", "Second"},
                             {"udid", "SIM-TWO"},
                             {"page", base + "SIM-TWO/"},
                             {"playlist", base + "SIM-TWO/index.m3u8"},
                             {"watching", false}};
    nlohmann::json expected = nlohmann::json::object();
    expected["devices"] = nlohmann::json::array({first, second});
    EXPECT_EQ(json, expected);

    const auto local = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (const std::string hostHeader :
         {"Host: [::1]:8080\r\n", "Host: 192.168.1.2\r\n", "Host: b\u00FCcher.example\r\n"}) {
        const auto named = readJson(list(at("devices.json/"), hostHeader).body);
        const auto origin = hostHeader.substr(6, hostHeader.size() - 8);
        EXPECT_EQ(named["devices"][1]["page"], "http://" + origin + "/" + liveServerToken + "/SIM-TWO/")
            << origin;
    }
    for (const std::string hostHeader : {"Host: a/b\r\n", "Host: a b\r\n", "Host: a@b\r\n", ""}) {
        const auto fallback = readJson(list(at("devices.json"), hostHeader).body);
        EXPECT_EQ(fallback["devices"][1]["page"], local + liveServerToken + "/SIM-TWO/") << hostHeader;
    }
}

TEST_F(LiveStreamServerFixture, APlaylistStartsTheStreamAndItsMediaIsServedWithRanges) {
    startServer();
    auto playlist = ask(at("SIM-TWO/index.m3u8"));
    ASSERT_EQ(playlist.status, 200) << playlist.body;
    EXPECT_EQ(playlist.headers["content-type"], "application/vnd.apple.mpegurl");
    EXPECT_EQ(playlist.headers["cache-control"], "no-cache");
    EXPECT_EQ(playlist.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(playlist.body.rfind("#EXTM3U\n", 0), 0u);
    EXPECT_EQ(host->starts, 1);
    // The list says who is watching.
    const auto devices = readJson(ask(at("devices.json")).body);
    EXPECT_EQ(devices["devices"][0]["watching"], false);
    EXPECT_EQ(devices["devices"][1]["watching"], true);

    // HEAD starts the stream like GET (here: finds it) and answers the same head.
    auto head = ask(at("SIM-TWO/index.m3u8/"), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(head.headers["content-length"], "0");
    EXPECT_EQ(head.headers["content-type"], "application/vnd.apple.mpegurl");
    EXPECT_EQ(host->starts, 2);

    auto whole = ask(at("SIM-TWO/5f3a09c2-0.m4s"));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers["content-type"], "video/mp4");
    EXPECT_EQ(whole.headers["cache-control"], "max-age=60");
    EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
    const auto length = whole.body.size();
    ASSERT_GT(length, 200u);
    const auto total = "/" + std::to_string(length);
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    const std::vector<Case> ranges = {
        {"bytes=0-99", 206, "bytes 0-99" + total, whole.body.substr(0, 100)},
        {"bytes=-100", 206,
         "bytes " + std::to_string(length - 100) + "-" + std::to_string(length - 1) + total,
         whole.body.substr(length - 100)},
        {"bytes=100-", 206, "bytes 100-" + std::to_string(length - 1) + total, whole.body.substr(100)},
        {"bytes=" + std::to_string(length) + "-", 416, "bytes */" + std::to_string(length), ""},
        {"bytes=5-1", 416, "bytes */" + std::to_string(length), ""},
        {"bytes=0-1,5-6", 416, "bytes */" + std::to_string(length), ""},
    };
    for (const auto& c : ranges) {
        auto reply = ask(at("SIM-TWO/5f3a09c2-0.m4s"), "GET", "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.headers["content-range"], c.contentRange) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
        EXPECT_EQ(reply.headers["content-type"], "video/mp4") << c.range;
    }
    // Files the stream doesn't have.
    for (const std::string file : {"5f3a09c2-999999.m4s", "5f3a09c2-init-9.mp4", "abcd-0.m4s",
                                   "5f3a09c2--0.m4s", "5f3a09c2-.m4s", "5f3a09c2-0.m4s%00"})
        EXPECT_EQ(ask(at("SIM-TWO/" + file)).status, 404) << file;
    EXPECT_EQ(host->starts, 2);  // media never starts a stream
}

TEST_F(LiveStreamServerFixture, AStreamThatCantStartOrShowsNoPictureAnswers503) {
    startServer({.firstSegmentTimeout = 0.3});
    host->refusal = "Live Stream is off in Tolvane's Settings.";
    auto refused = ask(at("SIM-TWO/index.m3u8"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "Live Stream is off in Tolvane's Settings.\n");
    EXPECT_EQ(refused.headers["retry-after"], "5");
    EXPECT_EQ(refused.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(refused.headers["access-control-allow-origin"], "*");
    // A refused start marks nothing as watched.
    EXPECT_EQ(readJson(ask(at("devices.json")).body)["devices"][1]["watching"], false);

    host->refusal.reset();
    host->pictures = false;
    auto waiting = ask(at("SIM-TWO/index.m3u8"));
    EXPECT_EQ(waiting.status, 503);
    EXPECT_EQ(waiting.body, "No picture came from the device yet. Try again in a moment.\n");
    EXPECT_EQ(waiting.headers["retry-after"], "2");
}

TEST_F(LiveStreamServerFixture, AStreamNobodyAsksForIsStoppedByTheSweep) {
    ScopedManualClock clock;
    startServer();
    ASSERT_EQ(ask(at("SIM-TWO/index.m3u8")).status, 200);
    clock->advance(std::chrono::seconds(20));
    ASSERT_EQ(ask(at("SIM-TWO/5f3a09c2-0.m4s")).status, 200);  // asked again
    const double lastAsked = hostMediaTime();
    // Pages and the list don't count as watching.
    clock->advance(std::chrono::seconds(10));
    ASSERT_EQ(ask(at("SIM-TWO/")).status, 200);
    ASSERT_EQ(ask(at("devices.json")).status, 200);
    EXPECT_TRUE(waitUntil(
        [&] {
            clock->advance(std::chrono::seconds(1));
            return !host->stopped().empty();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(host->stopped(), std::vector<std::string>{"SIM-TWO"});
    EXPECT_GT(host->stoppedAt() - lastAsked, 30);
    EXPECT_EQ(host->stream("SIM-TWO"), nullptr);
    EXPECT_EQ(readJson(ask(at("devices.json")).body)["devices"][1]["watching"], false);
}

TEST_F(LiveStreamServerFixture, ADeviceAskedForAgainBetweenTheSweepsStepsKeepsStreaming) {
    ScopedManualClock clock;
    // Not listening: no sweeper of its own runs, the test takes its steps.
    server = LiveStreamServer::create(0, liveServerToken, false, host);
    server->touch("SIM-TWO");
    server->touch("SIM/ONE 1");
    clock->advance(std::chrono::seconds(29));
    server->touch("SIM/ONE 1");
    EXPECT_TRUE(server->idleDevices().empty());
    clock->advance(std::chrono::seconds(2));
    const auto idle = server->idleDevices();
    EXPECT_EQ(idle, std::vector<std::string>{"SIM-TWO"});
    server->touch("SIM-TWO");  // a request came in between
    server->stopIdle(idle);
    EXPECT_TRUE(host->stopped().empty());

    clock->advance(std::chrono::seconds(31));
    server->stopIdle(server->idleDevices());
    EXPECT_EQ(host->stopped(), (std::vector<std::string>{"SIM-TWO", "SIM/ONE 1"}));

    // Without a host the idle entries are only dropped.
    auto orphan = LiveStreamServer::create(0, liveServerToken, false, std::weak_ptr<LiveStreamHost>());
    orphan->touch("SIM-TWO");
    clock->advance(std::chrono::seconds(31));
    const auto dropped = orphan->idleDevices();
    EXPECT_EQ(dropped, std::vector<std::string>{"SIM-TWO"});
    orphan->stopIdle(dropped);
    EXPECT_TRUE(orphan->idleDevices().empty());
}

namespace {

// A browser's connection that sends nothing: it only learns whether the
// server ends it (within half a minute).
struct SilentConnection {
    int fd = -1;
    explicit SilentConnection(std::uint16_t port) : fd(loopbackConnection(port)) {
        if (fd < 0) throw std::runtime_error("connect");
        readsEndAfter(fd);
    }
    ~SilentConnection() { ::close(fd); }
    SilentConnection(const SilentConnection&) = delete;
    SilentConnection& operator=(const SilentConnection&) = delete;
    // True when the server closed it without a byte of answer.
    bool endedUnanswered() const {
        char c;
        const auto got = ::recv(fd, &c, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
    // True when the server ends it unanswered within `wait`: a wait sized to
    // what the test waits for, so that a connection kept past it fails then.
    bool endsWithin(std::chrono::milliseconds wait) const {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(wait.count())) == 1 && endedUnanswered();
    }
    // The status of a request sent now on it, its answer read whole; 0 when
    // nothing comes back.
    int ask(const std::string& path) const {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        auto receive = [&] {
            char chunk[4096];
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) answer.append(chunk, static_cast<std::size_t>(n));
            return n > 0;
        };
        std::size_t headEnd;
        while ((headEnd = answer.find("\r\n\r\n")) == std::string::npos)
            if (!receive()) return 0;
        const auto length = answer.find("Content-Length: ");
        const auto bodySize = length < headEnd ? std::stoul(answer.substr(length + 16)) : 0;
        while (answer.size() < headEnd + 4 + bodySize)
            if (!receive()) return 0;
        return std::stoi(answer.substr(9, 3));
    }
};

// Whether something accepts a TCP connection on 127.0.0.2 (another
// loopback address than the one a local-only server listens on).
bool liveServerAcceptsOnSecondLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// Browsers, or anyone on the network with the stream's network switch on,
// can't hold more than the limit of connections, nor keep one open by
// saying nothing.
TEST_F(LiveStreamServerFixture, ConnectionsBeyondTheLimitAreClosedUnansweredAndSilentOnesTimeOut) {
    startServer({.maxConnections = 2, .connectionIdleTimeout = 3'600});
    auto first = std::make_unique<SilentConnection>(port);
    SilentConnection second(port);
    EXPECT_EQ(first->ask(at("")), 200);
    EXPECT_EQ(second.ask(at("")), 200);
    // One newcomer waits beyond the limit for its head; the next takes its
    // place.
    SilentConnection third(port);
    SilentConnection fourth(port);
    EXPECT_TRUE(third.endedUnanswered());
    EXPECT_EQ(second.ask(at("")), 200);  // the held ones keep being served
    first.reset();
    // Once one of them is gone, a newcomer is served again.
    EXPECT_TRUE(waitUntil([&] { return loopbackRequest(port, at("")).status == 200; }));

    // Their idle limit is 0.2 s, kept to within twice that; the rest of the
    // wait is the loaded machine's.
    auto quick = LiveStreamServer::create(0, liveServerToken, false, host, {.connectionIdleTimeout = 0.2});
    quick->start();
    constexpr auto timedOut = std::chrono::seconds(5);
    SilentConnection silent(quick->boundPort());
    SilentConnection asking(quick->boundPort());
    EXPECT_EQ(asking.ask(at("")), 200);
    ASSERT_TRUE(silent.endsWithin(timedOut)) << "a silent connection outlived its idle limit";
    EXPECT_TRUE(asking.endsWithin(timedOut)) << "an answered connection outlived its idle limit";
    waitReady(quick->stop(), "the server's stop");
}

namespace {

// A connection whose request head comes a byte at a time, as a client that
// means to hold its place sends it.
struct TricklingConnection : SilentConnection {
    using SilentConnection::SilentConnection;
    void trickle(const char* bytes) const { ::send(fd, bytes, std::strlen(bytes), MSG_NOSIGNAL); }
    // True while the server has neither answered nor ended it.
    bool open() const {
        char c;
        const auto got = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

// Of connections that are all idle, the first the server ends within
// `wait`; nullptr when none ends. A test that expects one to end learns at
// once when another did.
const TricklingConnection* firstToEnd(const std::vector<const TricklingConnection*>& connections,
                                      std::chrono::milliseconds wait) {
    std::vector<pollfd> ready;
    for (const auto* connection : connections) ready.push_back({connection->fd, POLLIN, 0});
    if (::poll(ready.data(), ready.size(), static_cast<int>(wait.count())) <= 0) return nullptr;
    for (std::size_t i = 0; i < ready.size(); ++i)
        if (ready[i].revents != 0) return connections[i];
    return nullptr;
}

}  // namespace

// A client that sends its head slowly enough to keep restarting an idle
// timer is still closed once the head has taken the whole idle time.
TEST_F(LiveStreamServerFixture, ARequestHeadGetsTheIdleTimeWholeHoweverItsBytesTrickle) {
    ScopedManualClock clock;
    startServer({.connectionIdleTimeout = 20});
    TricklingConnection slow(port);
    slow.trickle("G");
    // A whole request behind it: the server has taken the slow connection
    // and, most likely, read its byte by the time this is answered.
    ASSERT_EQ(loopbackRequest(port, at("")).status, 200);
    for (const char* bytes : {"E", "T", " "}) {
        clock->advance(std::chrono::seconds(6));
        slow.trickle(bytes);
        ASSERT_EQ(loopbackRequest(port, at("")).status, 200);
    }
    EXPECT_TRUE(slow.open()) << "closed before its time was up";
    clock->advance(std::chrono::seconds(3));
    EXPECT_TRUE(slow.endedUnanswered());

    // A head that comes whole in time is answered, and the connection then
    // waits for its next request under the same rule.
    TricklingConnection asking(port);
    clock->advance(std::chrono::seconds(19));
    EXPECT_EQ(asking.ask(at("")), 200);
    clock->advance(std::chrono::seconds(19));
    EXPECT_TRUE(asking.open());
    // The server notes the answer's end, and sets its next check, just after
    // the answer's last byte went out, so this clock may have moved on
    // before it did: the connection ends once its time is up from then.
    bool ended = false;
    for (int step = 0; step < 40 && !ended; ++step) {
        clock->advance(std::chrono::seconds(2));
        ended = asking.endsWithin(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(ended) << "a connection that sent nothing after its answer stayed open";
}

// Strangers who fill every place with connections that never show the token
// (a head trickling in, requests under no token) give way to viewers, and
// never take a viewer's place; viewers that asked once and read no more give
// way to newcomers with the token, while one that keeps asking keeps its
// place.
TEST_F(LiveStreamServerFixture, ConnectionsWithoutTheTokenGiveWayToViewersAtTheLimit) {
    startServer({.maxConnections = 4, .connectionIdleTimeout = 3'600});
    std::vector<std::unique_ptr<TricklingConnection>> strangers;
    for (int i = 0; i < 4; ++i) {
        strangers.push_back(std::make_unique<TricklingConnection>(port));
        if (i == 1) {
            EXPECT_EQ(strangers.back()->ask("/" + std::string(48, 'f') + "/"), 404);
        } else {
            strangers.back()->trickle("GET /");
        }
    }
    // Connections are taken in the order they came, so all four strangers
    // hold their places when the viewer comes.
    TricklingConnection viewer(port);
    EXPECT_EQ(viewer.ask(at("")), 200);
    EXPECT_TRUE(strangers[0]->endedUnanswered()) << "the earliest stranger makes room";
    TricklingConnection second(port);
    EXPECT_EQ(second.ask(at("")), 200);
    EXPECT_TRUE(strangers[1]->endedUnanswered());
    EXPECT_TRUE(strangers[2]->open());
    TricklingConnection third(port), fourth(port);
    EXPECT_EQ(third.ask(at("")), 200);
    EXPECT_EQ(fourth.ask(at("")), 200);
    // With every place a viewer's, strangers only take each other's. A
    // place is made before the newcomer is answered, so the one that gave
    // way has ended by the time the answer is read (the wait is only for
    // the end to travel).
    constexpr auto ended = std::chrono::seconds(10);
    TricklingConnection fifth(port);
    fifth.trickle("GET /");
    TricklingConnection sixth(port);
    EXPECT_EQ(sixth.ask("/" + std::string(48, 'f') + "/"), 404);
    EXPECT_TRUE(fifth.endsWithin(ended));
    TricklingConnection seventh(port);
    for (const auto* held : {&second, &third, &fourth, &viewer}) EXPECT_EQ(held->ask(at("")), 200);
    EXPECT_TRUE(sixth.endsWithin(ended));

    // The last stranger has no place to take from anyone: a newcomer under
    // the token takes the place of the viewer that asked longest ago, each
    // time another one, and never that of the viewer that keeps asking.
    EXPECT_EQ(seventh.ask(at("")), 200);
    std::vector<const TricklingConnection*> held{&second, &third, &fourth, &viewer, &seventh};
    const auto firstGone = firstToEnd(held, ended);
    ASSERT_EQ(firstGone, &second) << "the viewer that read longest ago makes room";
    ASSERT_TRUE(second.endedUnanswered());
    std::erase(held, &second);
    EXPECT_EQ(viewer.ask(at("")), 200);
    std::vector<std::unique_ptr<TricklingConnection>> newcomers;
    for (const auto* gone : {&third, &fourth, &seventh}) {
        newcomers.push_back(std::make_unique<TricklingConnection>(port));
        EXPECT_EQ(newcomers.back()->ask(at("")), 200);
        ASSERT_EQ(firstToEnd(held, ended), gone) << "the viewer that read longest ago makes room";
        ASSERT_TRUE(gone->endedUnanswered());
        std::erase(held, gone);
        held.push_back(newcomers.back().get());
        EXPECT_EQ(viewer.ask(at("")), 200);
    }
    for (const auto& newcomer : newcomers) EXPECT_TRUE(newcomer->open());
}

TEST_F(LiveStreamServerFixture, TheListenerListensWhereItMayAndStopsForGood) {
    {
        LoggedInfo info;
        startServer();
        EXPECT_FALSE(liveServerAcceptsOnSecondLoopback(port));
        const auto lines = info.lines();
        EXPECT_NE(
            std::find(lines.begin(), lines.end(),
                      "live stream server listening on port " + std::to_string(port) + " (this computer only)"),
            lines.end());
    }
    {
        LoggedInfo info;
        auto everywhere = LiveStreamServer::create(0, liveServerToken, true, host);
        everywhere->start();
        const auto open = everywhere->boundPort();
        EXPECT_TRUE(liveServerAcceptsOnSecondLoopback(open));
        const auto lines = info.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "live stream server listening on port " + std::to_string(open) +
                                " (every network interface)"),
                  lines.end());
        waitReady(everywhere->stop(), "the server's stop");
    }
    // A taken port fails the start; the first server goes on serving.
    auto second = LiveStreamServer::create(port, liveServerToken, false, host);
    EXPECT_THROW(second->start(), std::system_error);
    EXPECT_EQ(loopbackRequest(port, at("")).status, 200);
    // A server that never listened, and a second stop, have nothing to wait for.
    EXPECT_TRUE(second->stop().waitFor(std::chrono::seconds(0)));
    auto never = LiveStreamServer::create(0, liveServerToken, false, host);
    EXPECT_TRUE(never->stop().waitFor(std::chrono::seconds(0)));
    EXPECT_THROW(never->start(), CancellationError);

    waitReady(server->stop(), "the server's stop");
    EXPECT_TRUE(server->stop().waitFor(std::chrono::seconds(0)));
    EXPECT_EQ(loopbackRequest(port, at("")).status, 0);
    EXPECT_THROW(server->start(), CancellationError);  // a stopped server stays stopped
    auto third = LiveStreamServer::create(port, liveServerToken, false, host);
    third->start();
    EXPECT_EQ(loopbackRequest(port, at("")).status, 200);
    waitReady(third->stop(), "the server's stop");
}
