/*
 * Checks the adb client code from the bytes it frames up to a real adb server. Address rules are
 * tested from environment maps, then framing and replies against OneShotServer, which plays one
 * scripted answer per connection. The last two tests start an adb server process and compare what
 * it lists with an empty list and with a virtual phone. An absent server must give an absent
 * result, while a refusal, a cut-off reply or silence must throw.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeADBHostServer.h"
#include "OnlineAndroidPhone.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/ADBServer.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::AdbServerProcess;

namespace {

// A loopback listener that takes one connection, keeps what it was sent and
// answers with `reply` (or stays silent until it is dropped).
class OneShotServer {
public:
    explicit OneShotServer(std::string reply, bool silent = false) {
        // port_ starts at zero and has to be filled here, before the background task starts,
        // because server() hands it to the client as soon as the constructor returns.
        fd_ = tolvane::testing::listenOnLoopback(port_);
        tolvane::testing::readsEndAfter(fd_);
        // reply and silent are captured by value since the task outlives the constructor's
        // parameters. It also uses fd_ through this, so the object has to stay where it was built.
        received_ = tolvane::testing::aside([this, reply, silent] {
            int peer = ::accept(fd_, nullptr, nullptr);
            std::string got(64, '\0');
            // One read of up to 64 bytes is enough: the longest request sent to this listener is
            // "000ehost:devices-l", 18 bytes.
            auto n = ::recv(peer, got.data(), got.size(), 0);
            // recv gives 0 for a closed peer and -1 for an error; both leave an empty string
            // instead of a huge size.
            got.resize(n > 0 ? n : 0);
            // MSG_NOSIGNAL turns a write to a client that has already left into an error return;
            // without it SIGPIPE would end the whole test program.
            if (!silent) ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            else {
                char byte;
                ::recv(peer, &byte, 1, 0);  // until the client gives up
            }
            ::close(peer);
            return got;
        });
    }
    // The shutdown comes before the close so that a task still waiting in accept is woken when no
    // client ever connected.
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    ADBServer server() const { return {"127.0.0.1", port_}; }
    std::string received() { return received_.get(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    tolvane::testing::Aside<std::string> received_;
};


}  // namespace

TEST(ADBServerAddress, FromTheEnvironment) {
    // ADB_SERVER_SOCKET wins when it holds a usable tcp address; otherwise the two ANDROID_
    // variables are read, each falling back by itself. With address "localhost" and port "70000",
    // the port exceeds 65535 and becomes 5037 while the address is still taken, as 127.0.0.1.
    struct Case {
        std::map<std::string, std::string> environment;
        ADBServer server;
    } cases[] = {
        {{}, {"127.0.0.1", 5037}},
        {{{"ADB_SERVER_SOCKET", "tcp:5038"}}, {"127.0.0.1", 5038}},
        {{{"ADB_SERVER_SOCKET", "tcp:10.0.0.2:5038"}}, {"10.0.0.2", 5038}},
        {{{"ADB_SERVER_SOCKET", "tcp:localhost:5038"}}, {"127.0.0.1", 5038}},
        {{{"ADB_SERVER_SOCKET", "tcp:+5039"}}, {"127.0.0.1", 5039}},
        {{{"ADB_SERVER_SOCKET", "tcp:abc"}, {"ANDROID_ADB_SERVER_PORT", "5555"}}, {"127.0.0.1", 5555}},
        {{{"ADB_SERVER_SOCKET", "local:/tmp/adb"}, {"ANDROID_ADB_SERVER_ADDRESS", "10.1.1.1"}}, {"10.1.1.1", 5037}},
        {{{"ANDROID_ADB_SERVER_ADDRESS", "localhost"}, {"ANDROID_ADB_SERVER_PORT", "70000"}}, {"127.0.0.1", 5037}},
        {{{"ANDROID_ADB_SERVER_PORT", "-1"}}, {"127.0.0.1", 5037}},
    };
    for (const auto& c : cases) {
        auto server = ADBServer::current(c.environment);
        EXPECT_EQ(server, c.server) << c.server.description();
    }
    EXPECT_EQ((ADBServer{"127.0.0.1", 5037}).description(), "127.0.0.1:5037");
}

TEST(ADBHostProtocol, FramesRequestsByTheirUTF8Length) {
    // The prefix is the length in four lower-case hexadecimal digits: the text has 14 bytes, so
    // "000e"; 300 bytes give "012c".
    EXPECT_EQ(ADB::hostMessage("host:devices-l"), "000ehost:devices-l");
    EXPECT_EQ(ADB::hostMessage(std::string(300, 'x')).substr(0, 4), "012c");
    // Bytes count, not characters: "host:" is 5 and "é" takes 2 in UTF-8, so the length is 7.
    EXPECT_EQ(ADB::hostMessage("host:é").substr(0, 4), "0007");
}

TEST(ADBHostProtocol, AnswersAndRefusals) {
    {
        OneShotServer peer("OKAY0000");
        auto devices = ADB::listDevices(peer.server());
        ASSERT_TRUE(devices);  // an empty list, not absent
        EXPECT_TRUE(devices->empty());
        EXPECT_EQ(peer.received(), "000ehost:devices-l");
    }
    {
        // A length that isn't hexadecimal reads as an empty answer, and the bytes after it are
        // ignored.
        OneShotServer peer("OKAYzzzzleft over");
        EXPECT_EQ(ADB::hostRequest("host:version", peer.server()), "");
    }
    {
        // 0x13 is 19: eleven characters of serial, a tab, the six of "device" and the newline.
        OneShotServer peer("OKAY0013R58N12ABCDE\tdevice\n");
        auto devices = ADB::listDevices(peer.server());
        ASSERT_EQ(devices->size(), 1u);
        EXPECT_EQ(devices->front().serial, "R58N12ABCDE");
    }
    {
        OneShotServer peer("FAIL0014unknown host service");
        EXPECT_EQ(tolvane::testing::plainFailure([&] { ADB::hostRequest("host:nothing", peer.server()); }), "adb: unknown host service");
    }
    {
        // A refusal without a message falls back to the status word, so the error never ends in
        // nothing.
        OneShotServer peer("FAIL0000");
        EXPECT_EQ(tolvane::testing::plainFailure([&] { ADB::hostRequest("host:nothing", peer.server()); }), "adb: FAIL");
    }
    {
        // The header promises 255 bytes but only six follow before the close, which has to be an
        // error and not a short answer.
        OneShotServer peer("OKAY00ff short");
        EXPECT_NE(tolvane::testing::plainFailure([&] { ADB::hostRequest("host:version", peer.server()); })
                      .find("connection closed while reading"),
                  std::string::npos);
    }
}

TEST(ADBHostProtocol, NoServerIsAbsentAndASilentOneFailsAfterThreeSeconds) {
    {
        tolvane::testing::HeldPort bound;  // bound, not listening: a connection is refused
        EXPECT_EQ(ADB::listDevices({"127.0.0.1", bound.port()}), std::nullopt);
    }
    EXPECT_EQ(ADB::listDevices({"not an address", 5037}), std::nullopt);

    // The listener accepts and reads but never replies, so only the client's own time limit can
    // end this request.
    OneShotServer silent("", true);
    const auto start = std::chrono::steady_clock::now();
    tolvane::testing::plainFailure([&] { ADB::hostRequest("host:devices-l", silent.server()); });
    // The bound sits 100 ms under three seconds to leave room for timer rounding; it shows that
    // the client waited and didn't fail at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(ADBHostProtocol, DebiansAdbServerAnswers) {
    AdbServerProcess adb;
    // The variable makes ADBServer::current() find this test's server further down; the requests
    // themselves are given the address directly.
    tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const ADBServer server{"127.0.0.1", adb.port()};
    auto version = ADB::hostRequest("host:version", server);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->size(), 4u);  // the server's protocol version, in hexadecimal
    auto devices = ADB::listDevices(server);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(ADBServer::current(), server);
    // rfind with position 0 matches only at the very start, so this checks that the message begins
    // with "adb: " and leaves the server's wording open.
    EXPECT_EQ(tolvane::testing::plainFailure([&] { ADB::hostRequest("host:no-such-service", server); }).rfind("adb: ", 0), 0u);
}

TEST(ADBHostProtocol, DebiansAdbServerListsAVirtualPhone) {
    tolvane::testing::OnlineAndroidPhone online;
    const auto& phone = online.phone;
    auto devices = ADB::listDevices({"127.0.0.1", online.adb.port()});
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    const auto& listed = devices->front();
    EXPECT_EQ(listed.serial, phone.serial());
    EXPECT_EQ(listed.state, "device");
    EXPECT_EQ(listed.model, "Pixel_9");
    EXPECT_TRUE(listed.transportID);
    EXPECT_TRUE(listed.isNetwork());
}
