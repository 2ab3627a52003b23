#include <gtest/gtest.h>

#include "LockdownFrames.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "TestPki.h"
#include "ScriptedStream.h"
#include "foundation/BigEndian.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::ScriptedStream;
using Kind = QuellinkError::Kind;
using FrameBytes = std::vector<std::uint8_t>;

FrameBytes xmlFrame(const PropertyList& value) { return testing::lockdownFrame(value); }

struct Scripted {
    Quellink connection;
    std::shared_ptr<ScriptedStream::Script> script;
};

Scripted scripted(std::vector<FrameBytes> reads = {}, std::string label = "tolvane") {
    auto [stream, script] = ScriptedStream::make();
    for (auto& r : reads) script->add(std::move(r));
    return {Quellink(std::move(stream), std::move(label)), script};
}

TEST(Quellink, SendsALengthInBigEndianThenTheXmlAndFlushes) {
    auto [connection, script] = scripted();
    PlistDictionary request{{"Label", "tolvane"}, {"Request", "QueryType"}};
    runAwaitable(connection.sendPlist(request));
    const auto xml = PropertyList(request).xml();
    ASSERT_EQ(script->written.size(), 4 + xml.size());
    EXPECT_EQ(loadBigEndian<std::uint32_t>(script->written.data()), xml.size());
    EXPECT_EQ(std::string(script->written.begin() + 4, script->written.end()), xml);
    EXPECT_NE(xml.find("<!DOCTYPE plist"), std::string::npos);
    EXPECT_NE(xml.find("\n\t<key>Label</key>"), std::string::npos);
    EXPECT_EQ(script->flushes, 1);
}

TEST(Quellink, ReadsXmlAndBinaryFramesInAnyPieces) {
    PlistDictionary answer{{"Type", "com.apple.mobile.lockdown"}, {"Count", 3}};
    auto xml = xmlFrame(PropertyList(answer));
    auto body = PropertyList(answer).binary();
    auto binary = testing::lockdownFrame(std::span<const std::uint8_t>(body));
    // The first frame arrives a byte at a time, the second whole.
    std::vector<FrameBytes> reads;
    for (auto b : xml) reads.push_back({b});
    reads.push_back(binary);
    auto [connection, script] = scripted(reads);
    EXPECT_EQ(runAwaitable(connection.readPlist()), answer);
    EXPECT_EQ(runAwaitable(connection.readPlist()), answer);
}

TEST(Quellink, DeviceErrorAnswersBecomeTheirKinds) {
    const struct {
        PlistDictionary answer;
        std::string debug;
    } cases[] = {
        {{{"Error", "DeviceLocked"}}, "DeviceLocked"},
        {{{"Error", 7}, {"ErrorString", "GetProhibited"}}, "GetProhibited"},
        {{{"Error", 7}}, "UnknownErrorType(\"7\")"},
        {{{"Error", "Strange"}, {"ErrorDescription", "it went wrong"}}, "UnknownErrorType(\"Strange (it went wrong)\")"},
        {{{"Error", "Strange"}}, "UnknownErrorType(\"Strange\")"},
        {{{"Error", "InvalidHostID"}, {"Request", "StartSession"}}, "InvalidHostID"},
        {{{"Error", true}}, "UnexpectedResponse(\"error value is not a string or integer\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        log::LogCapture capture;
        auto [connection, script] = scripted({xmlFrame(PropertyList(c.answer))});
        EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).debugText(), c.debug);
        if (c.debug.starts_with("UnexpectedResponse")) {
            EXPECT_TRUE(capture.contains(log::Level::error, "Error is not a string or integer from read_plist: "));
        }
    }
}

TEST(Quellink, FramesThatAreNoDictionaryOrNoPropertyList) {
    PropertyList array(PropertyList::Array{1, "two"});
    {
        auto [connection, script] = scripted({xmlFrame(array)});
        EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).kind(), Kind::Plist);
    }
    {
        auto [connection, script] = scripted({xmlFrame(array)});
        EXPECT_EQ(runAwaitable(connection.readPlistValue()), array);
    }
    {
        // An empty frame is no property list.
        auto [connection, script] = scripted({{0, 0, 0, 0}});
        EXPECT_EQ(awaitQuellinkFailure(connection.readPlistValue()).kind(), Kind::Plist);
    }
}

TEST(Quellink, StreamsThatEndOrLieFailAsSocket) {
    const struct {
        const char* what;
        FrameBytes bytes;
        std::string debug;
    } cases[] = {
        {"a length cut short", {0, 0}, "Socket(Kind(UnexpectedEof))"},
        {"a body cut short", {0, 0, 0, 10, '<', '?'}, "Socket(Kind(UnexpectedEof))"},
        // A length no answer comes near is refused before its buffer exists.
        {"a length of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF},
         "Socket(Custom { kind: InvalidData, error: \"frame of 4294967295 bytes is longer than the 67108864 "
         "allowed\" })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [connection, script] = scripted({c.bytes});
        EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).debugText(), c.debug);
    }
    auto [connection, script] = scripted();
    script->writeFailure = IoError::fromErrno(EPIPE);
    EXPECT_EQ(awaitQuellinkFailure(connection.sendPlist(PlistDictionary{})).debugText(),
              "Socket(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })");
}

TEST(Quellink, TextThatIsNoUtf8IsRefusedBeforeAnyByteGoes) {
    auto [connection, script] = scripted();
    PlistDictionary request{{"Label", "tolvane"}, {"Nested", PlistDictionary{{"Name", std::string("caf\xC3")}}}};
    auto error = awaitQuellinkFailure(connection.sendPlist(request));
    EXPECT_EQ(error.debugText(), "Utf8(FromUtf8Error { bytes: [99, 97, 102, 195] })");
    EXPECT_TRUE(script->written.empty());
}

TEST(Quellink, RawReadsTakeExactlyTheirCount) {
    auto [connection, script] = scripted({{1, 2, 3}, {4, 5}});
    EXPECT_TRUE(runAwaitable(connection.readRaw(0)).empty());
    EXPECT_EQ(script->readCalls, 0);
    EXPECT_EQ(runAwaitable(connection.readRaw(4)), (FrameBytes{1, 2, 3, 4}));
    EXPECT_EQ(awaitQuellinkFailure(connection.readRaw(2)).debugText(), "Socket(Kind(UnexpectedEof))");
}

TEST(Quellink, RawSendsGoInPiecesThenOneFlush) {
    auto [connection, script] = scripted();
    FrameBytes bytes(2 * Quellink::rawPiece + 18928);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    runAwaitable(connection.sendRawWithProgress(bytes));
    EXPECT_EQ(script->writeSizes, (std::vector<std::size_t>{65536, 65536, 18928}));
    EXPECT_EQ(script->written, bytes);
    EXPECT_EQ(script->flushes, 1);
    runAwaitable(connection.sendRawWithProgress({}));
    EXPECT_EQ(script->writeSizes.size(), 3u);
    EXPECT_EQ(script->flushes, 2);
    script->writeFailure = IoError(IoError::Kind::BrokenPipe, "gone");
    EXPECT_EQ(awaitQuellinkFailure(connection.sendRawWithProgress(bytes)).kind(), Kind::Socket);
}

TEST(Quellink, WithoutAStreamEveryOperationFailsAsNotConnected) {
    auto [connection, script] = scripted();
    connection.setUdid("00008110-001A2B3C4D5E601E");
    EXPECT_EQ(connection.debugText(),
              "Quellink { socket: Some(ScriptedStream), label: \"tolvane\", udid: Some(\"00008110-001A2B3C4D5E601E\") }");
    auto stream = std::move(connection).getSocket();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(connection.debugText(), "Quellink { socket: None, label: \"\", udid: None }");
    EXPECT_EQ(awaitQuellinkFailure(connection.sendPlist(PlistDictionary{})).kind(), Kind::NoEstablishedConnection);
    EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).kind(), Kind::NoEstablishedConnection);
    EXPECT_EQ(awaitQuellinkFailure(connection.readRaw(0)).kind(), Kind::NoEstablishedConnection);
    EXPECT_EQ(awaitQuellinkFailure(connection.sendRawWithProgress({})).kind(), Kind::NoEstablishedConnection);
    EXPECT_EQ(awaitQuellinkFailure(connection.rsdCheckin()).kind(), Kind::NoEstablishedConnection);
    EXPECT_EQ(std::move(connection).getSocket(), nullptr);
}

TEST(Quellink, RsdCheckinWantsBothAnswersInTurn) {
    PlistDictionary checkin{{"Request", "RSDCheckin"}};
    PlistDictionary start{{"Request", "StartService"}};
    const struct {
        const char* what;
        std::vector<PlistDictionary> answers;
        std::optional<std::string> debug;
        int answersRead;
    } cases[] = {
        {"both", {checkin, start}, std::nullopt, 2},
        {"StartService first", {start, start}, "UnexpectedResponse(\"RSDCheckin request field mismatch\")", 1},
        {"no Request", {PlistDictionary{}}, "UnexpectedResponse(\"missing Request field in RSDCheckin response\")", 1},
        {"Request not a string", {PlistDictionary{{"Request", 2}}},
         "UnexpectedResponse(\"missing Request field in RSDCheckin response\")", 1},
        {"second wrong", {checkin, checkin}, "UnexpectedResponse(\"StartService request field mismatch\")", 2},
        {"second without", {checkin, PlistDictionary{}},
         "UnexpectedResponse(\"missing Request field in StartService response\")", 2},
        {"device error", {PlistDictionary{{"Error", "InvalidService"}}}, "UnknownErrorType(\"InvalidService\")", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FrameBytes> reads;
        for (const auto& a : c.answers) reads.push_back(xmlFrame(PropertyList(a)));
        auto [connection, script] = scripted(reads, "");
        if (c.debug) {
            EXPECT_EQ(awaitQuellinkFailure(connection.rsdCheckin()).debugText(), *c.debug);
        } else {
            EXPECT_NO_THROW(runAwaitable(connection.rsdCheckin()));
        }
        EXPECT_EQ(static_cast<int>(c.answers.size() - script->reads.size()), c.answersRead);
        auto sent = PropertyList::read(FrameBytes(script->written.begin() + 4, script->written.end()));
        EXPECT_EQ(sent, PropertyList(PlistDictionary{{"Label", ""}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}}));
    }
}

TEST(Quellink, DebugLinesShowDataBySizeAlone) {
    log::LogCapture capture;
    PlistDictionary secret{{"PairRecord", PlistDictionary{{"HostPrivateKey", FrameBytes{'s', 'e', 'c', 'r', 'e', 't'}}}}};
    auto [connection, script] = scripted({xmlFrame(PropertyList(secret))});
    runAwaitable(connection.sendPlist(secret));
    runAwaitable(connection.readPlist());
    EXPECT_TRUE(capture.contains(log::Level::debug, "Sending plist: "));
    EXPECT_TRUE(capture.contains(log::Level::debug, "Received plist: "));
    EXPECT_TRUE(capture.contains(log::Level::debug, "\"HostPrivateKey\": Data(<6 bytes>)"));
    EXPECT_FALSE(capture.mentions("secret"));
    EXPECT_FALSE(capture.mentions("c2VjcmV0"));  // nor its base64
}

TEST(Quellink, ASinkThatFailsCostsTheLineAndNothingElse) {
    EXPECT_FALSE(log::enabled(log::Level::debug));  // silent until someone listens
    auto previous = log::setSink([](log::Level, std::string_view) { throw std::runtime_error("disk full"); });
    PlistDictionary answer{{"Request", "QueryType"}};
    auto [connection, script] = scripted({xmlFrame(PropertyList(answer))});
    EXPECT_NO_THROW(runAwaitable(connection.sendPlist(answer)));
    EXPECT_EQ(runAwaitable(connection.readPlist()), answer);
    log::setSink(std::move(previous));
}

TEST(Quellink, AFailedTlsUpgradeLeavesNoStream) {
    // The peer hangs up during the handshake.
    auto [connection, script] = scripted();
    auto error = awaitQuellinkFailure(connection.startSession(testing::TestPki::shared().pairingFile(), false));
    EXPECT_EQ(error.debugText(), "Socket(Custom { kind: UnexpectedEof, error: \"tls handshake eof\" })");
    EXPECT_FALSE(connection.hasSocket());
    EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).kind(), Kind::NoEstablishedConnection);

    // Unusable settings fail before the stream is touched.
    auto [kept, untouched] = scripted();
    auto file = testing::TestPki::shared().pairingFile();
    file.hostPrivateKey = {'x'};
    EXPECT_EQ(awaitQuellinkFailure(kept.startSession(file, false)).kind(), Kind::PemParseFailed);
    EXPECT_TRUE(kept.hasSocket());
    EXPECT_TRUE(untouched->written.empty());
}

}  // namespace
}  // namespace tolvane::quellink
