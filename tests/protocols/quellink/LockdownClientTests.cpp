#include <gtest/gtest.h>

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "LockdownFrames.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "TestPki.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/quellink/TlsStream.h"

namespace tolvane::quellink {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::ScriptedStream;
using testing::TestPki;
using Kind = QuellinkError::Kind;
using Frame = std::vector<std::uint8_t>;

Frame answerFrame(const PlistDictionary& answer) { return testing::lockdownFrame(PropertyList(answer)); }

std::vector<PlistDictionary> requestsIn(const Frame& written) { return testing::lockdownRequests(written); }

struct ScriptedLockdown {
    LockdownClient client;
    std::shared_ptr<ScriptedStream::Script> script;
};

ScriptedLockdown scriptedLockdown(const std::vector<PlistDictionary>& answers) {
    auto [stream, script] = ScriptedStream::make();
    for (const auto& a : answers) script->add(answerFrame(a));
    return {LockdownClient(Quellink(std::move(stream), "tolvane")), script};
}

TEST(LockdownClient, GetValueSendsOnlyWhatItIsGiven) {
    PlistDictionary values{{"DeviceName", "Virtual iPhone"}, {"ProductVersion", "17.5"}};
    auto [client, script] = scriptedLockdown({{{"Value", values}}, {{"Value", "17.5"}}, {}});
    EXPECT_EQ(runAwaitable(client.getValue(std::nullopt, std::nullopt)), PropertyList(values));
    EXPECT_EQ(runAwaitable(client.getValue(std::string("ProductVersion"), std::string("com.apple.disk_usage"))),
              PropertyList("17.5"));
    EXPECT_EQ(awaitQuellinkFailure(client.getValue(std::string("ProductVersion"), std::nullopt)).debugText(),
              "UnexpectedResponse(\"missing Value in GetValue response\")");
    auto requests = requestsIn(script->written);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (PlistDictionary{{"Label", "tolvane"}, {"Request", "GetValue"}}));
    EXPECT_EQ(requests[1], (PlistDictionary{{"Label", "tolvane"}, {"Request", "GetValue"}, {"Key", "ProductVersion"},
                                            {"Domain", "com.apple.disk_usage"}}));
}

TEST(LockdownClient, SetValueCarriesTheValueAndFailsOnlyOnAnError) {
    auto [client, script] = scriptedLockdown({{}, {{"Error", "MissingValue"}}});
    runAwaitable(client.setValue("EnableWifiConnections", PropertyList(true), std::string("com.apple.mobile.wireless_lockdown")));
    EXPECT_EQ(awaitQuellinkFailure(client.setValue("Other", PropertyList(1), std::nullopt)).debugText(),
              "UnknownErrorType(\"MissingValue\")");
    auto requests = requestsIn(script->written);
    EXPECT_EQ(requests[0], (PlistDictionary{{"Label", "tolvane"}, {"Request", "SetValue"},
                                            {"Key", "EnableWifiConnections"}, {"Value", true},
                                            {"Domain", "com.apple.mobile.wireless_lockdown"}}));
    EXPECT_EQ(requests[1], (PlistDictionary{{"Label", "tolvane"}, {"Request", "SetValue"}, {"Key", "Other"}, {"Value", 1}}));
}

TEST(LockdownClient, StartServiceReadsThePortAndTheTlsFlag) {
    const struct {
        PlistDictionary answer;
        std::optional<LockdownClient::StartedService> started;
        std::string failure;
    } cases[] = {
        {{{"Port", 49152}, {"EnableServiceSSL", true}}, LockdownClient::StartedService{49152, true}, ""},
        {{{"Port", 49152}}, LockdownClient::StartedService{49152, false}, ""},
        {{{"Port", 49152}, {"EnableServiceSSL", "yes"}}, LockdownClient::StartedService{49152, false}, ""},
        {{{"Port", 65537}}, LockdownClient::StartedService{1, false}, ""},
        {{{"Port", -1}}, std::nullopt, "UnexpectedResponse(\"Port is not an unsigned integer in StartService response\")"},
        {{{"Port", "49152"}}, std::nullopt, "UnexpectedResponse(\"missing Port in StartService response\")"},
        {{}, std::nullopt, "UnexpectedResponse(\"missing Port in StartService response\")"},
        {{{"Error", "InvalidService"}}, std::nullopt, "UnknownErrorType(\"InvalidService\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        log::LogCapture capture;
        auto [client, script] = scriptedLockdown({c.answer});
        if (c.started) {
            EXPECT_EQ(runAwaitable(client.startService("com.apple.amfi.lockdown")), *c.started);
        } else {
            EXPECT_EQ(awaitQuellinkFailure(client.startService("com.apple.amfi.lockdown")).debugText(), c.failure);
        }
        // StartService is the one request without a label.
        EXPECT_EQ(requestsIn(script->written).at(0),
                  (PlistDictionary{{"Request", "StartService"}, {"Service", "com.apple.amfi.lockdown"}}));
        if (c.failure.find("Port") != std::string::npos) {
            EXPECT_EQ(capture.texts(log::Level::error).size(), 1u);
        }
    }
    auto [client, script] = scriptedLockdown({{{"Port", 50000}}});
    runAwaitable(client.startServiceWithEscrow("com.apple.mobile.file_relay", {9, 9}));
    EXPECT_EQ(requestsIn(script->written).at(0),
              (PlistDictionary{{"Request", "StartService"}, {"Service", "com.apple.mobile.file_relay"},
                               {"EscrowBag", std::vector<std::uint8_t>{9, 9}}}));
}

TEST(LockdownClient, StartSessionWantsSslEnabled) {
    const struct {
        PlistDictionary answer;
        std::string failure;
    } cases[] = {
        {{{"EnableSessionSSL", false}, {"SessionID", "X"}},
         "UnexpectedResponse(\"EnableSessionSSL is false in StartSession response\")"},
        {{{"SessionID", "X"}}, "UnexpectedResponse(\"missing EnableSessionSSL in StartSession response\")"},
        {{{"Error", "InvalidHostID"}}, "InvalidHostID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        auto [client, script] = scriptedLockdown({{{"Value", "17.5"}}, c.answer});
        EXPECT_EQ(awaitQuellinkFailure(client.startSession(TestPki::shared().pairingFile())).debugText(), c.failure);
        EXPECT_FALSE(client.sessionId());
    }
    auto [client, script] = scriptedLockdown({});
    runAwaitable([](LockdownClient& c) -> Awaitable<void> { std::move(c.connection()).getSocket(); co_return; }(client));
    EXPECT_EQ(awaitQuellinkFailure(client.startSession(TestPki::shared().pairingFile())).kind(), Kind::NoEstablishedConnection);
}

// A lockdown in the test, on the other end of a socket pair: it answers
// GetValue, SetValue, StartSession (then upgrades to TLS as the server, with
// the pairing's device certificate) and StartService, and records requests.
struct LockdownPeer {
    std::optional<PropertyList> productVersion = PropertyList("17.5");
    std::optional<std::string> udid = std::string("00008110-001A2B3C4D5E601E");
    std::uint16_t servicePort = 50001;
    bool serviceTls = true;
    std::vector<PlistDictionary> requests;
    std::exception_ptr failure;

    Awaitable<void> serve(OwnedStream stream) {
        try {
            co_await answer(std::move(stream));
        } catch (...) {
            failure = std::current_exception();
        }
    }

    Awaitable<void> answer(OwnedStream stream) {
        Quellink link(std::move(stream), "");
        for (;;) {
            PlistDictionary request;
            try {
                request = co_await link.readPlist();
            } catch (const QuellinkError&) {
                co_return;  // the client went away
            }
            requests.push_back(request);
            const std::string type = *request.find("Request")->string();
            PlistDictionary reply;
            if (type == "GetValue") {
                const PropertyList* key = request.find("Key");
                std::optional<PropertyList> value;
                if (key && *key->string() == "ProductVersion") value = productVersion;
                if (key && *key->string() == "UniqueDeviceID" && udid) value = PropertyList(*udid);
                if (value)
                    reply.set("Value", *value);
                else
                    reply.set("Error", "MissingValue");
            } else if (type == "StartSession") {
                reply = {{"EnableSessionSSL", true}, {"SessionID", "SESSION-1"}};
            } else if (type == "StartService") {
                reply = {{"Port", servicePort}, {"EnableServiceSSL", serviceTls}};
            }
            co_await link.sendPlist(reply);
            if (type == "StartSession") {
                auto tls = co_await TlsStream::accept(std::move(link).getSocket(), TestPki::shared().serverContext());
                link = Quellink(std::move(tls), "");
            }
        }
    }
};

// A service port in the test: TLS when told, then one frame answered with
// {"Pong": the label it carried}.
Awaitable<void> servePong(OwnedStream stream, bool tls) {
    if (tls) stream = co_await TlsStream::accept(std::move(stream), TestPki::shared().serverContext());
    Quellink link(std::move(stream), "");
    auto ping = co_await link.readPlist();
    PlistDictionary pong;
    pong.set("Pong", *ping.find(std::string("Ping")));
    co_await link.sendPlist(std::move(pong));
}

// Opens the test's lockdown on 62078 and a pong service on any other port.
class PeerProvider : public QuellinkProvider {
public:
    explicit PeerProvider(LockdownPeer& lockdown) : lockdown_(lockdown) {}

    std::string debugText() const override { return "PeerProvider"; }
    std::string label() const override { return "tolvane-test"; }
    Awaitable<PairingFile> getPairingFile() override {
        ++pairingFileCalls;
        co_return TestPki::shared().pairingFile();
    }
    Awaitable<Quellink> connect(std::uint16_t port) override {
        ports.push_back(port);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw IoError::fromErrno(errno);
        auto mine = co_await SocketStream::adopt(fds[0], "client");
        auto theirs = co_await SocketStream::adopt(fds[1], "peer");
        auto executor = co_await asio::this_coro::executor;
        if (port == LockdownClient::lockdownPort)
            asio::co_spawn(executor, lockdown_.serve(std::move(theirs)), asio::detached);
        else
            asio::co_spawn(executor, servePong(std::move(theirs), lockdown_.serviceTls), asio::detached);
        co_return Quellink(std::move(mine), label());
    }

    std::vector<std::uint16_t> ports;
    int pairingFileCalls = 0;

private:
    LockdownPeer& lockdown_;
};

// Runs the operation with a provider whose peers live on the same runtime.
template <class T>
T runWithPeers(std::function<Awaitable<T>(PeerProvider&)> operation, LockdownPeer& lockdown, PeerProvider& provider) {
    auto result = runAwaitable(operation(provider));
    if (lockdown.failure) std::rethrow_exception(lockdown.failure);
    return result;
}

TEST(LockdownClient, StartSessionUpgradesToTlsAndTellsALegacyDevice) {
    const struct {
        const char* what;
        std::optional<PropertyList> productVersion;
        bool legacy;
    } cases[] = {
        {"4.3.3", PropertyList("4.3.3"), true},
        {"+4.1", PropertyList("+4.1"), true},
        {"17.5", PropertyList("17.5"), false},
        {"abc", PropertyList("abc"), false},
        {"300.1", PropertyList("300.1"), false},
        {"a number", PropertyList(4), false},
        {"an error answer", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LockdownPeer lockdown;
        lockdown.productVersion = c.productVersion;
        PeerProvider provider(lockdown);
        log::LogCapture capture;
        struct Outcome {
            bool legacy;
            std::optional<std::string> sessionId;
            PropertyList udid;
        };
        auto outcome = runWithPeers<Outcome>(
            [](PeerProvider& p) -> Awaitable<Outcome> {
                auto client = co_await LockdownClient::connect(p);
                bool legacy = co_await client.startSession(co_await p.getPairingFile());
                // Everything after the session goes through TLS.
                auto udid = co_await client.getValue(std::string("UniqueDeviceID"), std::nullopt);
                co_return Outcome{legacy, client.sessionId(), udid};
            },
            lockdown, provider);
        EXPECT_EQ(outcome.legacy, c.legacy);
        EXPECT_EQ(outcome.sessionId, "SESSION-1");
        EXPECT_EQ(outcome.udid, PropertyList("00008110-001A2B3C4D5E601E"));
        EXPECT_EQ(capture.contains(log::Level::warning, "legacy device"), c.legacy);
        ASSERT_EQ(lockdown.requests.size(), 3u);
        EXPECT_EQ(lockdown.requests[1],
                  (PlistDictionary{{"Label", "tolvane-test"}, {"Request", "StartSession"},
                                   {"HostID", "5A2B7C1E-8F3D-4E6A-9B0C-1D2E3F4A5B6C"},
                                   {"SystemBUID", "30C9C5D8-3DE0-4C4B-B5F8-0E4C0E1A1B2C"}}));
    }
}

struct PongService : QuellinkService<PongService> {
    static constexpr std::string_view serviceName = "com.vantorel.test.pong";
    Quellink connection;

    static Awaitable<PongService> fromStream(Quellink connection) { co_return PongService{{}, std::move(connection)}; }
};

TEST(QuellinkService, StartsThroughLockdownAndOpensTheAnnouncedPort) {
    const struct {
        const char* what;
        bool tls;
        std::optional<std::string> udid;
    } cases[] = {
        {"with TLS and a UDID", true, "00008110-001A2B3C4D5E601E"},
        {"plain, without a UDID", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LockdownPeer lockdown;
        lockdown.serviceTls = c.tls;
        lockdown.udid = c.udid;
        PeerProvider provider(lockdown);
        struct Outcome {
            std::optional<std::string> udid;
            std::string label;
            PlistDictionary pong;
        };
        auto outcome = runWithPeers<Outcome>(
            [](PeerProvider& p) -> Awaitable<Outcome> {
                auto service = co_await PongService::connect(p);
                PlistDictionary ping;
                ping.set("Ping", service.connection.label());
                co_await service.connection.sendPlist(std::move(ping));
                auto pong = co_await service.connection.readPlist();
                co_return Outcome{service.connection.udid(), service.connection.label(), pong};
            },
            lockdown, provider);
        EXPECT_EQ(outcome.udid, c.udid);
        EXPECT_EQ(outcome.label, "tolvane-test");
        EXPECT_EQ(outcome.pong, (PlistDictionary{{"Pong", "tolvane-test"}}));
        EXPECT_EQ(provider.ports, (std::vector<std::uint16_t>{62078, 50001}));
        EXPECT_EQ(provider.pairingFileCalls, c.tls ? 2 : 1);
        ASSERT_EQ(lockdown.requests.size(), 4u);
        EXPECT_EQ(*lockdown.requests[2].find("Key")->string(), "UniqueDeviceID");
        EXPECT_EQ(lockdown.requests[3],
                  (PlistDictionary{{"Request", "StartService"}, {"Service", "com.vantorel.test.pong"}}));
    }
}

TEST(LockdownClient, OverRsdChecksInWithAnEmptyLabel) {
    auto [stream, script] = ScriptedStream::make();
    script->add(answerFrame({{"Request", "RSDCheckin"}}));
    script->add(answerFrame({{"Request", "StartService"}}));
    auto client = runAwaitable(LockdownClient::fromStream(std::move(stream)));
    EXPECT_EQ(client.connection().label(), "");
    EXPECT_FALSE(client.connection().udid());
    EXPECT_EQ(requestsIn(script->written),
              (std::vector<PlistDictionary>{{{"Label", ""}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}}}));
}

}  // namespace
}  // namespace tolvane::quellink
