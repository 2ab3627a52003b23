// The CDTunnel exchange byte for byte, the answers it takes and refuses,
// and the software tunnel's segment size and address checks.
#include <gtest/gtest.h>

#include <string>

#include "HexBytes.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/netstack/CdTunnel.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {
namespace {

using testing::hexBytes;
using testing::runAwaitable;
using testing::ScriptedStream;

std::vector<std::uint8_t> answerPacket(const std::string& body) {
    std::vector<std::uint8_t> bytes{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
    bytes.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(CdTunnel, SendsTheRequestAndReadsTheAnswerIntoTunnelInfo) {
    auto [stream, script] = ScriptedStream::make();
    script->add(answerPacket(R"({"clientParameters":{"address":"fd00::2","mtu":16000},"serverAddress":"fd00::1",)"
                             R"("serverRSDPort":58783,"type":"serverHandshakeResponse"})"));
    log::LogCapture capture;
    auto tunnel = runAwaitable(CdTunnel::handshake(std::move(stream)));

    // "CDTunnel", 00 2D, then the 45-byte body, and one flush.
    std::string body = "{\"mtu\":16000,\"type\":\"clientHandshakeRequest\"}";
    auto expected = hexBytes("43 44 54 75 6E 6E 65 6C 00 2D");
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(script->written, expected);
    EXPECT_EQ(script->flushes, 1);

    EXPECT_EQ(tunnel.info(), (TunnelInfo{"fd00::2", "", "fd00::1", 16000, 58783}));
    EXPECT_EQ(tunnel.info().debugText(),
              "TunnelInfo { client_address: \"fd00::2\", netmask: \"\", server_address: \"fd00::1\", mtu: 16000, "
              "server_rsd_port: 58783 }");
    EXPECT_TRUE(capture.contains(log::Level::debug, "Sent CDTunnel handshake request"));
    EXPECT_TRUE(capture.contains(log::Level::debug, "CDTunnel established: TunnelInfo {"));
    // The stream comes back positioned after the answer.
    EXPECT_NE(std::move(tunnel).intoInner(), nullptr);
}

TEST(CdTunnel, AnswersAreReadWithTheirDefaultsAndRefusedWithTheirTexts) {
    struct Case {
        const char* body;
        std::optional<TunnelInfo> info;
        const char* debug;  // of the failure
    };
    const Case cases[] = {
        {R"({"clientParameters":{"address":"fd00::2","netmask":"ffff:ffff:ffff:ffff::"},"serverAddress":"fd00::1"})",
         TunnelInfo{"fd00::2", "ffff:ffff:ffff:ffff::", "fd00::1", 1500, 0}, ""},
        // A port given as text, a negative or fractional number: absent.
        {R"({"clientParameters":{"address":"a","mtu":-5},"serverAddress":"b","serverRSDPort":"58783"})",
         TunnelInfo{"a", "", "b", 1500, 0}, ""},
        {R"({"clientParameters":{"address":"a","mtu":1500.5},"serverAddress":"b","serverRSDPort":1.5})",
         TunnelInfo{"a", "", "b", 1500, 0}, ""},
        // Numbers are taken modulo 65536.
        {R"({"clientParameters":{"address":"a","mtu":65537},"serverAddress":"b","serverRSDPort":65536})",
         TunnelInfo{"a", "", "b", 1, 0}, ""},
        {R"({"serverAddress":"b"})", std::nullopt,
         "UnexpectedResponse(\"missing clientParameters in CDTunnel handshake response\")"},
        {R"([1,2])", std::nullopt, "UnexpectedResponse(\"missing clientParameters in CDTunnel handshake response\")"},
        {R"({"clientParameters":"fd00::2","serverAddress":"b"})", std::nullopt,
         "UnexpectedResponse(\"missing client address in CDTunnel handshake response\")"},
        {R"({"clientParameters":{"address":7},"serverAddress":"b"})", std::nullopt,
         "UnexpectedResponse(\"missing client address in CDTunnel handshake response\")"},
        {R"({"clientParameters":{"address":"a"},"serverAddress":null})", std::nullopt,
         "UnexpectedResponse(\"missing serverAddress in CDTunnel handshake response\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        if (c.info) {
            EXPECT_EQ(CdTunnel::parseAnswer(bytes), *c.info);
            continue;
        }
        try {
            CdTunnel::parseAnswer(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), c.debug);
        }
    }
}

TEST(CdTunnel, ABrokenAnswerFailsTheExchange) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;
        QuellinkError::Kind kind;
        const char* display;
    };
    auto wrongMagic = answerPacket("{}");
    wrongMagic[7] = 'L';
    const Case cases[] = {
        {"wrong magic", wrongMagic, QuellinkError::Kind::UnexpectedResponse,
         "unexpected response from device: invalid CDTunnel magic in handshake response"},
        {"empty body", answerPacket(""), QuellinkError::Kind::Json, "JSON serialization failed"},
        {"body cut short", hexBytes("43 44 54 75 6E 6E 65 6C 00 10 7B"), QuellinkError::Kind::Socket,
         "device socket io failed"},
        {"no answer", {}, QuellinkError::Kind::Socket, "device socket io failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [stream, script] = ScriptedStream::make();
        // The magic arrives on its own, so a wrong one is seen before the
        // length or body is asked for.
        if (c.answer.size() > 8) {
            script->add({c.answer.begin(), c.answer.begin() + 8});
            script->add({c.answer.begin() + 8, c.answer.end()});
        }
        try {
            runAwaitable(CdTunnel::handshake(std::move(stream)));
            ADD_FAILURE() << "accepted";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.debugText();
            EXPECT_STREQ(error.what(), c.display);
        }
        if (std::string(c.name) == "wrong magic") {
            EXPECT_EQ(script->reads.size(), 1u) << "read past the magic";
        }
    }
}

TEST(CoreDeviceProxy, TheSoftwareTunnelTakesTheAddressesAndItsSegmentSizeFromTheMtu) {
    struct Case {
        TunnelInfo info;
        std::optional<std::uint16_t> mss;
        QuellinkError::Kind failure = QuellinkError::Kind::InternalError;
    };
    const Case cases[] = {
        {{"fd00::2", "", "fd00::1", 16000, 58783}, 8132},
        {{"fd00::2", "", "fd00::1", 1500, 0}, 1440},
        {{"fd00::2", "", "fd00::1", 9000, 0}, 8132},
        {{"10.0.0.2", "", "10.0.0.1", 1500, 0}, 1440},
        {{"fd00::2", "", "10.0.0.1", 1500, 0}, std::nullopt, QuellinkError::Kind::InvalidArgument},
        {{"fd00::2", "", "fd00::1", 59, 0}, std::nullopt, QuellinkError::Kind::InvalidArgument},
        {{"not an address", "", "fd00::1", 1500, 0}, std::nullopt, QuellinkError::Kind::AddrParseError},
        {{"fd00::2", "", "fd00::1::", 1500, 0}, std::nullopt, QuellinkError::Kind::AddrParseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.debugText());
        auto [stream, script] = ScriptedStream::make();
        CoreDeviceProxy proxy(CdTunnel(c.info, std::move(stream)));
        EXPECT_EQ(proxy.debugText(), "CoreDeviceProxy { info: " + c.info.debugText() + " }");
        try {
            auto endpoint = std::move(proxy).createSoftwareTunnel();
            ASSERT_TRUE(c.mss) << "accepted";
            EXPECT_EQ(endpoint.config.maxSegmentSize, *c.mss);
            EXPECT_EQ(endpoint.config.local.to_string(), c.info.clientAddress);
            EXPECT_EQ(endpoint.config.peer.to_string(), c.info.serverAddress);
            EXPECT_NE(endpoint.packets, nullptr);
        } catch (const QuellinkError& error) {
            EXPECT_FALSE(c.mss) << error.debugText();
            EXPECT_EQ(error.kind(), c.failure);
        }
    }
}

}  // namespace
}  // namespace tolvane::quellink
