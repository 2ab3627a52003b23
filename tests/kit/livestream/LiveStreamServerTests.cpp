// The live-stream server on loopback: what a browser gets with and without
// the token, the pages, the playlist that starts a device's stream, its
// segments, the host's refusals, a taken port, stopping, and the idle
// time-out that ends a stream nobody watches.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "LoopbackHTTP.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamHost.h"
#include "livestream/LiveStreamServer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr const char* liveServerToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Streams that start with one grey picture and segment quickly.
class LiveServerTestHost : public LiveStreamHost {
public:
    std::vector<DeviceRecord> devices;
    std::optional<std::string> refusal;  // startLiveStream throws this
    std::atomic<int> starts{0};
    std::vector<std::string> stopped;

    std::vector<DeviceRecord> liveStreamDevices() override {
        std::lock_guard guard(mutex_);
        return devices;
    }
    void startLiveStream(const std::string& udid) override {
        ++starts;
        if (refusal) throw std::runtime_error(*refusal);
        LiveStream::Settings settings;
        settings.segmentDuration = 0.2;
        settings.minimumSegments = 2;
        settings.repeatInterval = 0.04;
        // Real time, so that segments come while a test holds the process clock.
        auto stream = std::make_shared<LiveStream>(settings, "5", [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        });
        auto image = std::make_shared<RGBAImage>();
        image->width = 64;
        image->height = 48;
        image->pixels.assign(64 * 48 * 4, 200);
        stream->append(MirrorFrame{std::shared_ptr<const RGBAImage>(image)});
        std::lock_guard guard(mutex_);
        streams_[udid] = stream;
    }
    std::shared_ptr<LiveStream> liveStream(const std::string& udid) override {
        std::lock_guard guard(mutex_);
        auto found = streams_.find(udid);
        return found == streams_.end() ? nullptr : found->second;
    }
    void stopLiveStream(const std::string& udid) override {
        std::lock_guard guard(mutex_);
        stopped.push_back(udid);
        if (auto found = streams_.find(udid); found != streams_.end()) {
            found->second->stop();
            streams_.erase(found);
        }
    }
    std::vector<std::string> stoppedSoFar() {
        std::lock_guard guard(mutex_);
        return stopped;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LiveStream>> streams_;
};

struct LiveStreamServerFixture : ::testing::Test {
    std::shared_ptr<LiveServerTestHost> host = std::make_shared<LiveServerTestHost>();
    std::shared_ptr<LiveStreamServer> server;

    void SetUp() override {
        DeviceRecord phone("SIM/ONE", "Tap <&> Phone");
        host->devices = {phone, DeviceRecord("SIM-TWO", "Second")};
    }
    std::uint16_t startServer(std::uint16_t port = 0) {
        server = LiveStreamServer::create(port, liveServerToken, false, host);
        server->start();
        return server->boundPort();
    }
    void TearDown() override {
        if (server) server->stop().wait();
    }
    static std::string at(const std::string& rest) { return std::string("/") + liveServerToken + "/" + rest; }
};

}  // namespace

TEST_F(LiveStreamServerFixture, PagesAnswerOnlyUnderTheToken) {
    const auto port = startServer();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(server->token(), liveServerToken);
    EXPECT_FALSE(server->allowsNetwork());

    const std::string wrongToken = std::string(liveServerToken).replace(47, 1, "0");
    struct Case {
        std::string path;
        int status;
    };
    const std::vector<Case> refused = {
        {"/", 404},
        {"/" + std::string(liveServerToken), 404},  // no slash after it
        {"/" + wrongToken + "/", 404},
        {"/" + wrongToken + "/SIM-TWO/index.m3u8", 404},
        {"/" + std::string(liveServerToken).substr(0, 47) + "/", 404},
        {at("SIM-TWO/other.txt"), 404},
        {at("SIM-TWO/index.m3u8/x"), 404},
        {at("SIM%2/"), 404},  // a broken escape
        {at("UNKNOWN/"), 404},
    };
    for (const auto& c : refused) EXPECT_EQ(loopbackRequest(port, c.path).status, c.status) << c.path;
    EXPECT_EQ(host->starts, 0);

    auto index = loopbackRequest(port, at(""));
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
    // Names are shown as text, and a UDID with a slash stays one segment.
    EXPECT_NE(index.body.find("<a href=\"SIM%2FONE/\">Tap &lt;&amp;&gt; Phone</a>"), std::string::npos) << index.body;
    EXPECT_NE(index.body.find("<a href=\"SIM-TWO/\">Second</a>"), std::string::npos);
    EXPECT_EQ(loopbackRequest(port, at("?x=1")).status, 200);

    auto page = loopbackRequest(port, at("SIM%2FONE/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<video src=\"index.m3u8\""), std::string::npos);
    EXPECT_NE(page.body.find("<title>Tap &lt;&amp;&gt; Phone</title>"), std::string::npos);

    auto head = loopbackRequest(port, at(""), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.headers["content-length"], std::to_string(index.body.size()));
    auto post = loopbackRequest(port, at(""), "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers["allow"], "GET, HEAD");
}

TEST_F(LiveStreamServerFixture, APlaylistRequestStartsTheStreamAndItsSegmentsFollow) {
    const auto port = startServer();
    EXPECT_EQ(loopbackRequest(port, at("SIM-TWO/5-0.m4s")).status, 404);  // no stream yet
    EXPECT_EQ(host->starts, 0);

    auto playlist = loopbackRequest(port, at("SIM-TWO/index.m3u8"));
    ASSERT_EQ(playlist.status, 200) << playlist.body;
    EXPECT_EQ(playlist.headers["content-type"], "application/vnd.apple.mpegurl");
    EXPECT_EQ(playlist.body.rfind("#EXTM3U\n", 0), 0u);
    EXPECT_NE(playlist.body.find("\n5-0.m4s\n"), std::string::npos) << playlist.body;
    EXPECT_EQ(host->starts, 1);

    // A second request finds the running stream.
    EXPECT_EQ(loopbackRequest(port, at("SIM-TWO/index.m3u8")).status, 200);
    EXPECT_EQ(host->starts, 1);

    auto segment = loopbackRequest(port, at("SIM-TWO/5-0.m4s"));
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(segment.headers["content-type"], "video/mp4");
    ASSERT_FALSE(segment.body.empty());
    EXPECT_EQ(segment.body.substr(4, 4), "moof");
    const auto init = loopbackRequest(port, at("SIM-TWO/5-init-0.mp4"));
    EXPECT_EQ(init.status, 200);
    EXPECT_EQ(init.body.substr(4, 4), "ftyp");
    EXPECT_EQ(loopbackRequest(port, at("SIM-TWO/5-999999.m4s")).status, 404);
}

TEST_F(LiveStreamServerFixture, TheHostsRefusalReachesTheBrowser) {
    host->refusal = "Live Stream is off in Tolvane's Settings.";
    const auto port = startServer();
    const auto reply = loopbackRequest(port, at("SIM-TWO/index.m3u8"));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "Live Stream is off in Tolvane's Settings.\n");
}

TEST_F(LiveStreamServerFixture, ATakenPortFailsTheStartAndAStoppedServerLetsItGo) {
    const auto port = startServer();
    auto second = LiveStreamServer::create(port, liveServerToken, false, host);
    EXPECT_THROW(second->start(), std::system_error);
    EXPECT_EQ(loopbackRequest(port, at("")).status, 200);  // the first one still serves

    server->stop().wait();
    EXPECT_EQ(loopbackRequest(port, at("")).status, 0);
    EXPECT_THROW(server->start(), CancellationError);  // a stopped server stays stopped
    auto third = LiveStreamServer::create(port, liveServerToken, false, host);
    third->start();
    EXPECT_EQ(loopbackRequest(port, at("")).status, 200);
    third->stop().wait();
}

TEST_F(LiveStreamServerFixture, AStreamNobodyAsksForEndsAfterTheIdleTimeOut) {
    ScopedManualClock clock;
    const auto port = startServer();
    ASSERT_EQ(loopbackRequest(port, at("SIM-TWO/index.m3u8")).status, 200);
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(20));
    ASSERT_EQ(loopbackRequest(port, at("SIM-TWO/5-0.m4s")).status, 200);  // asked again
    clock->advance(std::chrono::seconds(20));
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_TRUE(host->stoppedSoFar().empty());
    clock->advance(std::chrono::seconds(11));
    EXPECT_TRUE(waitUntil([&] { return host->stoppedSoFar() == std::vector<std::string>{"SIM-TWO"}; }));
    EXPECT_EQ(host->liveStream("SIM-TWO"), nullptr);
}

namespace {

// A browser's connection that sends nothing: it only learns whether the
// server ends it (within half a minute).
struct SilentConnection {
    int fd = -1;
    explicit SilentConnection(std::uint16_t port) : fd(loopbackConnection(port)) {
        if (fd < 0) throw std::runtime_error("connect");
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

}  // namespace

// Browsers, or anyone on the network with the stream's network switch on,
// can't hold more than the limit of connections, nor keep one open by
// saying nothing.
TEST_F(LiveStreamServerFixture, ConnectionsBeyondTheLimitAreClosedUnansweredAndSilentOnesTimeOut) {
    server = LiveStreamServer::create(0, liveServerToken, false, host, {2, 3'600});
    server->start();
    const auto port = server->boundPort();
    auto first = std::make_unique<SilentConnection>(port);
    SilentConnection second(port);
    EXPECT_EQ(first->ask(at("")), 200);
    EXPECT_EQ(second.ask(at("")), 200);
    SilentConnection third(port);
    EXPECT_TRUE(third.endedUnanswered());
    EXPECT_EQ(second.ask(at("")), 200);  // the held ones keep being served
    first.reset();
    // Once one of them is gone, a newcomer is served again.
    EXPECT_TRUE(waitUntil([&] { return loopbackRequest(port, at("")).status == 200; }));

    auto quick = LiveStreamServer::create(0, liveServerToken, false, host, {64, 0.2});
    quick->start();
    SilentConnection silent(quick->boundPort());
    SilentConnection asking(quick->boundPort());
    EXPECT_EQ(asking.ask(at("")), 200);
    EXPECT_TRUE(silent.endedUnanswered());
    EXPECT_TRUE(asking.endedUnanswered());
    quick->stop().wait();
}

TEST(LiveStreamServerPaths, AUDIDBecomesOnePathSegment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"00008110-001A2B3C4D5E601E", "00008110-001A2B3C4D5E601E"},
        {"emulator-5554", "emulator-5554"},
        {"192.168.1.20:5555", "192.168.1.20:5555"},
        {"a/b", "a%2Fb"},
        {"a b?c#d%", "a%20b%3Fc%23d%25"},
        {"é", "%C3%A9"},
    };
    for (const auto& [udid, segment] : cases) EXPECT_EQ(LiveStreamServer::pathComponent(udid), segment) << udid;
}

TEST(LiveStreamServerPaths, AddressesAreReadUnderTheTokenOnly) {
    using Kind = LiveStreamServer::Address::Kind;
    const std::string t = liveServerToken;
    struct Case {
        std::string path;
        std::optional<LiveStreamServer::Address> expected;
    };
    const std::vector<Case> cases = {
        {"/" + t + "/", LiveStreamServer::Address{Kind::index, "", ""}},
        {"/" + t + "/?a=b#c", LiveStreamServer::Address{Kind::index, "", ""}},
        {"/" + t + "/a%2Fb/", LiveStreamServer::Address{Kind::page, "a/b", ""}},
        {"/" + t + "/SIM/index.m3u8", LiveStreamServer::Address{Kind::playlist, "SIM", ""}},
        {"/" + t + "/SIM/5-7.m4s", LiveStreamServer::Address{Kind::segment, "SIM", "5-7.m4s"}},
        {"/" + t + "/SIM/5-init-0.mp4", LiveStreamServer::Address{Kind::segment, "SIM", "5-init-0.mp4"}},
        {"/" + t + "//", std::nullopt},
        {"/" + t + "/SIM", std::nullopt},
        {"/" + t + "/SIM/x/5-7.m4s", std::nullopt},
        {"/" + t + "/%zz/", std::nullopt},
        {"/" + t + "/%4/", std::nullopt},
        {"/" + t.substr(1) + "/", std::nullopt},
        {"/" + t + "x/", std::nullopt},
        {t + "/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveStreamServer::address(c.path, t), c.expected) << c.path;
}
