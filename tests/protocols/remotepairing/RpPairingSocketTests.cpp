#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/quellink/IoError.h"
#include "protocols/remotepairing/RemotePairingClient.h"
#include "protocols/remotepairing/RpPairingSocket.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::ScriptedStream;

std::vector<std::uint8_t> frameOf(const std::string& magic, const std::string& json) {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    out.push_back(static_cast<std::uint8_t>(json.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

std::string bodyOf(const std::vector<std::uint8_t>& written) {
    return std::string(written.begin() + 11, written.end());
}

TEST(RpPairingFraming, SendsTheSortedPlainEnvelopeInOneFrame) {
    auto [stream, script] = ScriptedStream::make();
    RpPairingSocket socket(std::move(stream));
    // Built in another order, nested too: every object is written sorted.
    PlistDictionary payload{{"z", PlistDictionary{{"b", 1}, {"a", -2}}}, {"a", true}};
    runAwaitable(socket.sendPlain(PropertyList(payload), 5));
    const std::string expected =
        R"({"message":{"plain":{"_0":{"a":true,"z":{"a":-2,"b":1}}}},"originatedBy":"host","sequenceNumber":5})";
    EXPECT_EQ(script->written, frameOf("RPPairing", expected));
    EXPECT_EQ(script->flushes, 1);

    script->written.clear();
    runAwaitable(socket.sendPlain(PropertyList(PlistDictionary{{"a", true}}), 0));
    EXPECT_EQ(bodyOf(script->written), R"({"message":{"plain":{"_0":{"a":true}}},"originatedBy":"host","sequenceNumber":0})");

    script->written.clear();
    runAwaitable(socket.sendEncrypted(std::vector<std::uint8_t>{1, 2, 3}, 7));
    EXPECT_EQ(bodyOf(script->written),
              R"({"message":{"streamEncrypted":{"_0":"AQID"}},"originatedBy":"host","sequenceNumber":7})");
}

TEST(RpPairingFraming, RefusesWhatTheFrameCannotCarry) {
    auto [stream, script] = ScriptedStream::make();
    RpPairingSocket socket(std::move(stream));
    auto big = awaitQuellinkFailure(socket.sendPlain(PropertyList(std::string(70000, 'x')), 0));
    EXPECT_EQ(big.kind(), QuellinkError::Kind::Json);
    auto date = awaitQuellinkFailure(socket.sendPlain(PropertyList(PlistDictionary{{"d", PlistDate{}}}), 0));
    EXPECT_EQ(date.kind(), QuellinkError::Kind::Json);
    EXPECT_TRUE(script->written.empty());

    script->writeFailure = IoError(IoError::Kind::BrokenPipe);
    auto broken = awaitQuellinkFailure(socket.sendPlain(PropertyList(true), 0));
    EXPECT_EQ(broken.kind(), QuellinkError::Kind::Socket);
    EXPECT_STREQ(broken.what(), "device socket io failed");
}

TEST(RpPairingFraming, ReceivesThePlainPayloadOrTheWholeBody) {
    struct Case {
        std::string magic;
        std::string json;
        PropertyList expected;
    };
    const Case cases[] = {
        {"RPPairing", R"({"message":{"plain":{"_0":{"x":1}}},"originatedBy":"device","sequenceNumber":0})",
         PlistDictionary{{"x", 1}}},
        {"RPPairing", R"({"x":1})", PlistDictionary{{"x", 1}}},
        // The magic is not compared.
        {"XXXXXXXXX", R"({"x":1})", PlistDictionary{{"x", 1}}},
        {"RPPairing", R"({"message":{"streamEncrypted":{"_0":"AQID"}}})",
         PlistDictionary{{"message", PlistDictionary{{"streamEncrypted", PlistDictionary{{"_0", "AQID"}}}}}}},
        // Objects come back in ascending key order; numbers by their form.
        {"RPPairing", R"({"b":[1,-1,1.5,"s",false],"a":{}})",
         PlistDictionary{{"a", PlistDictionary{}}, {"b", PropertyList::Array{1, -1, 1.5, "s", false}}}},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        // Split into pieces so exact reads have to gather them.
        auto bytes = frameOf(c.magic, c.json);
        script->add({bytes.begin(), bytes.begin() + 4});
        script->add({bytes.begin() + 4, bytes.end()});
        RpPairingSocket socket(std::move(stream));
        EXPECT_EQ(runAwaitable(socket.recvPlain()), c.expected) << c.json;
    }
}

TEST(RpPairingFraming, ReceiveFailures) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        QuellinkError::Kind kind;
    };
    auto cut = frameOf("RPPairing", R"({"x":1})");
    cut.pop_back();
    const Case cases[] = {
        {frameOf("RPPairing", ""), QuellinkError::Kind::Json},
        {frameOf("RPPairing", "{"), QuellinkError::Kind::Json},
        {frameOf("RPPairing", R"({"x":null})"), QuellinkError::Kind::Json},
        {frameOf("RPPairing", std::string(600, '[') + std::string(600, ']')), QuellinkError::Kind::Json},
        {cut, QuellinkError::Kind::Socket},
        {{'R', 'P'}, QuellinkError::Kind::Socket},
        {{}, QuellinkError::Kind::Socket},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        script->add(c.bytes);
        RpPairingSocket socket(std::move(stream));
        auto error = awaitQuellinkFailure(socket.recvPlain());
        EXPECT_EQ(error.kind(), c.kind) << c.bytes.size();
    }
}

TEST(RpPairingFraming, EncryptedPlaintextKeepsTheDictionarysOrder) {
    PlistDictionary request{{"request", PlistDictionary{{"_0", PlistDictionary{{"createListener",
                                                                                PlistDictionary{{"key", "S0VZ"},
                                                                                                {"transportProtocolType", "tcp"}}}}}}}};
    auto text = rppairing::orderedJsonText(PropertyList(request));
    EXPECT_EQ(text, R"({"request":{"_0":{"createListener":{"key":"S0VZ","transportProtocolType":"tcp"}}}})");
    PlistDictionary reversed{{"z", 1}, {"a", 2}};
    EXPECT_EQ(rppairing::orderedJsonText(PropertyList(reversed)), R"({"z":1,"a":2})");
    auto back = rppairing::parseOrderedJson(R"({"z":1,"a":2})");
    std::vector<std::string> keys;
    for (const auto& [key, value] : *back.dictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a"}));
    auto bad = testing::quellinkFailure([] { rppairing::parseOrderedJson("{"); });
    EXPECT_EQ(bad.kind(), QuellinkError::Kind::InternalError);
}

TEST(RpPairingFraming, MainCiphersComeFromTheSharedKey) {
    std::vector<std::uint8_t> material(32, 0);
    auto first = RemotePairingClient::deriveMainCiphers(material);
    auto again = RemotePairingClient::deriveMainCiphers(material);
    EXPECT_EQ(first.client.key(), again.client.key());
    EXPECT_EQ(first.server.key(), again.server.key());
    EXPECT_NE(first.client.key(), first.server.key());
    material[0] = 1;
    EXPECT_NE(RemotePairingClient::deriveMainCiphers(material).client.key(), first.client.key());

    // What one side seals under a nonce the other opens under the same one only.
    auto sealed = first.client.seal(counterNonce(3), std::vector<std::uint8_t>{'h', 'i'});
    EXPECT_EQ(sealed.size(), 18u);
    EXPECT_EQ(again.client.open(counterNonce(3), sealed), (std::vector<std::uint8_t>{'h', 'i'}));
    auto wrongNonce = testing::quellinkFailure([&] { again.client.open(counterNonce(4), sealed); });
    EXPECT_EQ(wrongNonce.debugText().rfind("RemotePairing(ChachaEncryption", 0), 0u);
    EXPECT_STREQ(wrongNonce.what(), "Chacha encryption error");
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
