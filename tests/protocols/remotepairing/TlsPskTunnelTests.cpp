// The remote-pairing tunnel's connection step: TLS-PSK and the CDTunnel
// exchange inside it, against the virtual iPhone's own tunnel listener
// (OpenSSL's PSK server, then RSD through the kernel's TCP/IP in the
// tunnel), and against the tests' own server for every shape of answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "LoopbackServiceNetwork.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "TlsPskPeer.h"
#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceIdentity.h"
#include "appledevice/DeviceState.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/TlsPskListener.h"
#include "appledevice/TunnelServices.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/TlsPskStream.h"
#include "protocols/remotepairing/TlsPskTunnel.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::runAwaitable;
using testing::runOn;
using tlsPsk::ByteString;

// Seed plus thirteen times the index, modulo 256. Host and device get the same key by using the
// same seed.
ByteString keyBytes(std::uint8_t seed) {
    ByteString bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(seed + i * 13);
    return bytes;
}

// The listener's thread serves its connection on its own and may still be
// closing it when a test ends, so the device it serves lives on.
appledevice::DeviceState& listeningDevice() {
    static testing::TempDir home;
    static appledevice::DeviceState* device = [] {
        appledevice::DeviceIdentity identity;
        identity.udid = "00008150-0011223344556677";
        return new appledevice::DeviceState(appledevice::DeviceHome(home / "iphone"), identity);
    }();
    return *device;
}

TEST(TlsPskTunnelOnTheVirtualIPhone, TheTunnelReachesRsdThroughTheUserSpaceStack) {
    // The listener's side needs a kernel tunnel, which the machine may not offer; the test then
    // skips with the reason instead of failing.
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "the virtual iPhone has no network in its tunnel here: " << *reason;
    auto& device = listeningDevice();
    const auto network = tolvane::testing::loopbackServiceNetwork();
    // The listener takes its key as an array and the client as a byte string, so the same 32 bytes
    // are copied across.
    std::array<std::uint8_t, 32> psk{};
    const auto bytes = keyBytes(5);
    std::copy(bytes.begin(), bytes.end(), psk.begin());
    const auto port = appledevice::startTlsPskListener(device, network, psk);

    {
        // One context carries the connection, the user-space stack and the RSD exchange. It ends
        // with this block, after the stack declared below it, so that the host's side is gone
        // before the listener is waited for.
        asio::io_context io;
        auto connect = [&]() -> Awaitable<CdTunnel> {
            auto stream = co_await SocketStream::connectTcp(network.deviceAddress, port);
            co_return co_await connectTlsPskTunnelNative(std::move(stream), bytes);
        };
        auto tunnel = runOn(io, connect());
        // Taken as a copy, because the tunnel itself is consumed further down when its stream goes
        // to the stack.
        const auto info = tunnel.info();
        // The same MTU that the client asks for in its request.
        EXPECT_EQ(info.mtu, 16000);
        EXPECT_NE(info.serverRsdPort, 0);
        EXPECT_TRUE(asio::ip::make_address(info.clientAddress).is_v6());

        netstack::StackConfig config;
        // The addresses are seen from the host: the client's address is the stack's own, and the
        // server's is the device at the other end.
        config.local = asio::ip::make_address(info.clientAddress);
        config.peer = asio::ip::make_address(info.serverAddress);
        config.mtu = info.mtu;
        config.maxSegmentSize = CoreDeviceProxy::maxSegmentSizeFor(info.mtu);
        auto stack = netstack::StackHandle::start(io.get_executor(), std::move(tunnel).intoInner(), config);
        auto rsd = [&]() -> Awaitable<rsd::RsdHandshake> {
            // The RSD port exists only inside the tunnel, so the connection is made by the stack
            // and not by a socket of the system. An answer with the right UDID proves the whole
            // path: TLS records, IP packets and TCP in both directions.
            co_return co_await rsd::RsdHandshake::create(co_await stack.connect(info.serverRsdPort));
        };
        const auto handshake = runOn(io, rsd());
        const auto udid = handshake.properties.find("UniqueDeviceID");
        ASSERT_NE(udid, handshake.properties.end());
        // The property may hold something other than a string, in which case there is no pointer
        // to follow.
        ASSERT_NE(udid->second.string(), nullptr);
        EXPECT_EQ(*udid->second.string(), device.identity().udid);
    }
    // The device's side ends once the host has closed the tunnel.
    EXPECT_TRUE(appledevice::waitForTlsPskListeners(std::chrono::seconds(20)));
}

TEST(TlsPskTunnelOnTheVirtualIPhone, AHostWithoutTheKeyGetsNoTunnel) {
    auto& device = listeningDevice();
    const auto network = tolvane::testing::loopbackServiceNetwork();
    std::array<std::uint8_t, 32> psk{};
    const auto port = appledevice::startTlsPskListener(device, network, psk);
    auto connect = [&]() -> Awaitable<std::string> {
        auto stream = co_await SocketStream::connectTcp(network.deviceAddress, port);
        // The TCP connection succeeds whatever the key, so only the handshake is inside the try.
        // Its error is returned as text, and "connected" would fail the comparison below.
        try {
            co_await connectTlsPskTunnelNative(std::move(stream), keyBytes(1));
        } catch (const QuellinkError& error) {
            co_return error.debugText();
        }
        co_return "connected";
    };
    EXPECT_EQ(runAwaitable(connect()), "InternalError(\"TLS Alert after Finished: level=2 desc=20\")");
    // A refused host must end the listener's connection just as a closed tunnel does.
    EXPECT_TRUE(appledevice::waitForTlsPskListeners(std::chrono::seconds(20)));
}

struct Answered {
    std::string failure;  // the error's debug form; empty on success
    TunnelInfo info;
    std::uint64_t writeSequence = 0;
    std::uint64_t readSequence = 0;
    ByteString request;   // the CDTunnel request as the device opened it
};

// The device answers the request with one record of `type` holding `answer`.
Answered answeredWith(ByteString answer, std::uint8_t type = tlsPsk::contentType::applicationData) {
    auto run = [&]() -> Awaitable<Answered> {
        auto [host, device] = co_await testing::streamPair();
        Answered outcome;
        // Takes everything as parameters and captures nothing, because it is spawned on its own
        // and the lambda object may be gone before it finishes. `request` is a reference into the
        // waiting coroutine; it is filled before the answer is sent, so the client can't succeed
        // without it.
        auto serve = [](OwnedStream device, ByteString answer, std::uint8_t type, ByteString& request) -> Awaitable<void> {
            auto session = co_await testing::tlsPskPeerHandshake(std::move(device), keyBytes(9), {});
            auto opened = co_await tlsPsk::readRecord(*session.connection);
            // Number 1 in each direction, since the two Finished records used 0.
            request = tlsPsk::decryptRecord(session.device, true, 1, tlsPsk::contentType::applicationData,
                                            opened.fragment);
            // The type goes into the encryption as well as the header. A record of type 22 thus
            // opens properly, and the client refuses it for its type and not because it failed to
            // decrypt.
            const auto record = tlsPsk::makeRecord(type, tlsPsk::encryptRecord(session.device, 1, type, answer));
            co_await writeAll(*session.connection, record);
            std::array<std::uint8_t, 64> rest{};
            // Keeps the connection open until the host closes it, so that the client never meets
            // an early end in place of the answer under test.
            while (co_await session.connection->read(rest) > 0) {
            }
        };
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, serve(std::move(device), answer, type, outcome.request), [](std::exception_ptr) {});
        try {
            auto tunnel = co_await connectTlsPskTunnelNative(std::move(host), keyBytes(9));
            outcome.info = tunnel.info();
            // The info has been copied by now; this call gives up the tunnel for the stream inside
            // it.
            auto stream = std::move(tunnel).intoInner();
            auto* secured = dynamic_cast<tlsPsk::TlsPskStream*>(stream.get());
            // An ASSERT would expand to a plain return, which a coroutine can't contain, so the
            // check goes on and the `if` guards the pointer.
            EXPECT_NE(secured, nullptr);
            if (secured) {
                outcome.writeSequence = secured->writeSequence();
                outcome.readSequence = secured->readSequence();
            }
        } catch (const QuellinkError& error) {
            outcome.failure = error.debugText();
        }
        co_return outcome;
    };
    return runAwaitable(run());
}

// Eight bytes of magic, a two-byte length with the high byte first, then the JSON. `claimedExtra`
// raises the length without adding bytes: packet("{}", 5) claims 7 and carries 2.
ByteString packet(const std::string& json, int claimedExtra = 0) {
    ByteString bytes{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
    const std::size_t claimed = json.size() + std::size_t(claimedExtra);
    bytes.push_back(std::uint8_t(claimed >> 8));
    bytes.push_back(std::uint8_t(claimed));
    bytes.insert(bytes.end(), json.begin(), json.end());
    return bytes;
}

TEST(TlsPskTunnelAnswer, AFullAnswerFillsTheTunnelAndBothSequencesGoOn) {
    const auto outcome = answeredWith(packet(
        R"({"clientParameters":{"address":"fd00::2","mtu":1500,"netmask":"ffff:ffff:ffff:ffff::"},)"
        R"("serverAddress":"fd00::1","serverRSDPort":58783,"type":"serverHandshakeResponse"})"));
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.info, (TunnelInfo{"fd00::2", "ffff:ffff:ffff:ffff::", "fd00::1", 1500, 58783}));
    // Compared byte for byte, so the order of the members and the absence of spaces are part of
    // what is checked.
    EXPECT_EQ(outcome.request, packet(R"({"mtu":16000,"type":"clientHandshakeRequest"})"));
    // The Finished used 0 and the request 1; the answer was the device's second record.
    EXPECT_EQ(outcome.writeSequence, 2u);
    EXPECT_EQ(outcome.readSequence, 2u);
}

TEST(TlsPskTunnelAnswer, MissingOptionalMembersTakeTheirDefaults) {
    struct Case {
        const char* json;
        TunnelInfo info;
    };
    // Numbers too large for 16 bits are cut to their low 16: 70000 - 65536 gives an MTU of 4464,
    // and 65537 gives port 1. An MTU of -1 takes the default of 1500 instead of wrapping round. A
    // member of the wrong type, such as the netmask 7 or the port "x", counts as missing.
    const Case cases[] = {
        {R"({"clientParameters":{"address":"fd00::2"},"serverAddress":"fd00::1"})", {"fd00::2", "", "fd00::1", 1500, 0}},
        {R"({"clientParameters":{"address":"10.0.0.2","mtu":70000,"netmask":7},"serverAddress":"10.0.0.1","serverRSDPort":"x"})",
         {"10.0.0.2", "", "10.0.0.1", 4464, 0}},
        {R"({"clientParameters":{"address":"fd00::2","mtu":-1},"serverAddress":"fd00::1","serverRSDPort":65537})",
         {"fd00::2", "", "fd00::1", 1500, 1}},
    };
    for (const auto& c : cases) {
        const auto outcome = answeredWith(packet(c.json));
        EXPECT_EQ(outcome.failure, "") << c.json;
        EXPECT_EQ(outcome.info, c.info) << c.json;
    }
}

TEST(TlsPskTunnelAnswer, AnswersThatDoNotOpenATunnelSayWhy) {
    ByteString badMagic = packet("{}");
    badMagic[0] = 'X';
    struct Case {
        const char* name;
        ByteString answer;
        std::uint8_t type;
        std::string failure;
    };
    // The order of the checks shows in the cases. Nine bytes of 'C' have the wrong magic too, but
    // they are one short of the 10-byte header, and that is reported first. An address of 5 is
    // treated like an absent one, since an address has no default to fall back on.
    const Case cases[] = {
        {"handshake record", packet("{}"), 22, "InternalError(\"Expected application data, got ct=22\")"},
        {"nine bytes", ByteString(9, 'C'), 23, "UnexpectedResponse(\"CDTunnel handshake response too short\")"},
        {"wrong magic", badMagic, 23, "UnexpectedResponse(\"CDTunnel handshake response missing magic header\")"},
        {"cut short", packet("{}", 5), 23, "UnexpectedResponse(\"CDTunnel handshake response cut short\")"},
        {"no clientParameters", packet(R"({"serverAddress":"fd00::1"})"), 23,
         "UnexpectedResponse(\"missing clientParameters in CDTunnel response\")"},
        {"no client address", packet(R"({"clientParameters":{"address":5},"serverAddress":"fd00::1"})"), 23,
         "UnexpectedResponse(\"missing client address in CDTunnel response\")"},
        {"no server address", packet(R"({"clientParameters":{"address":"fd00::2"}})"), 23,
         "UnexpectedResponse(\"missing server address in CDTunnel response\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(answeredWith(c.answer, c.type).failure, c.failure) << c.name;
    // JSON that does not parse is an internal error with the parser's words.
    const auto broken = answeredWith(packet("{\"clientParameters\":"));
    // Only the beginning is compared, because the rest is the JSON library's own wording; rfind
    // from position 0 is a test for a prefix. Answers that parse but lack a member are an
    // UnexpectedResponse instead.
    EXPECT_EQ(broken.failure.rfind("InternalError(\"[json.exception.parse_error", 0), 0u) << broken.failure;
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
