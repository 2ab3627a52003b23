#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LoopbackServiceNetwork.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "TestSupport.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/RemotePairingService.h"
#include "appledevice/TunnelServices.h"
#include "foundation/Base64.h"
#include "protocols/quellink/Log.h"
#include "protocols/remotepairing/RemotePairingClient.h"
#include "protocols/remotepairing/Srp.h"
#include "protocols/remotepairing/Tlv8.h"
#include "Deadlines.h"

namespace tolvane::quellink::remotepairing {
namespace {

using appledevice::DeviceHome;
using appledevice::DeviceIdentity;
using appledevice::DeviceScreen;
using appledevice::DeviceState;
using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::ScriptedStream;
using testing::TempDir;
using Type = PairingDataComponentType;
using Items = std::vector<TLV8Entry>;

// The virtual iPhone's pairing responder in this process, reached over
// socket pairs (as its lockdown service is) or its TCP control port.
class PairingDevice {
  public:
    PairingDevice()
        : state_(DeviceHome(home_ / "iphone"), DeviceIdentity{}),
          screen_(home_ / "iphone", state_.identity().productType),
          network_(tolvane::testing::loopbackServiceNetwork()) {
        state_.attachScreen(&screen_);
    }
    ~PairingDevice() {
        std::lock_guard lock(mutex_);
        for (auto& thread : threads_) thread.join();
    }

    DeviceState& state() { return state_; }
    DeviceScreen& screen() { return screen_; }
    const appledevice::ServiceNetwork& network() const { return network_; }

    // A client whose socket reaches a fresh conversation with the device.
    Awaitable<RemotePairingClient> connect() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd = pair[1]] {
                appledevice::DeviceStream stream(fd);
                appledevice::serveRemotePairing(stream, state_, &network_);
            });
        }
        auto stream = co_await SocketStream::adopt(pair[0], "pairing");
        co_return RemotePairingLockdownService::intoClient(std::move(stream), "Tolvane");
    }

    // Makes the device forget its own key: the next conversation is with a
    // device that signs with another one.
    void replaceDeviceKey() { std::filesystem::remove(home_ / "iphone" / "remotepairing" / "identity.plist"); }

  private:
    TempDir home_;
    DeviceState state_;
    DeviceScreen screen_;
    appledevice::ServiceNetwork network_;
    std::mutex mutex_;
    std::vector<tolvane::testing::EndingThread> threads_;
};

RemotePairingClient::PinSource pinOf(std::string pin, int* asked = nullptr) {
    return [pin, asked]() -> Awaitable<std::string> {
        if (asked) ++*asked;
        co_return pin;
    };
}

Awaitable<RpPairingFile> pairedIdentity(PairingDevice& device) {
    auto identity = RpPairingFile::generate("Tolvane test host");
    auto client = co_await device.connect();
    co_await client.attemptPairVerify();
    co_await client.pair(identity, pinOf(fixedPairingPin));
    co_return identity;
}

TEST(RemotePairing, PairsWithThePinOnTheScreenThenVerifiesAndAsksForAListener) {
    PairingDevice device;
    std::array<std::uint8_t, 32> givenKey{};
    auto previous = appledevice::setTunnelListenerStarter(
        [&](DeviceState&, const appledevice::ServiceNetwork&, const std::array<std::uint8_t, 32>& psk) {
            givenKey = psk;
            return std::uint16_t(40123);
        });
    appledevice::RemotePairingControl control(device.state(), device.network());
    auto identity = RpPairingFile::generate("Tolvane test host");
    auto oldKey = identity.publicKeyBytes();
    std::string shownWhileAsked;

    runAwaitable([&]() -> Awaitable<void> {
        auto stream = co_await SocketStream::connectTcp("127.0.0.1", control.port());
        RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
        co_await client.attemptPairVerify();
        RemotePairingClient::PinSource pin = [&]() -> Awaitable<std::string> {
            shownWhileAsked = device.screen().describeJson();
            co_return std::string(fixedPairingPin) + "trailing";
        };
        co_await client.pair(identity, pin);
        EXPECT_EQ(client.sequenceNumber(), 4u);
        EXPECT_EQ(client.sharedKey().size(), 64u);
        EXPECT_TRUE(client.peerDevice());
        if (client.peerDevice()) {
            EXPECT_EQ(client.peerDevice()->name, "Virtual iPhone");
            EXPECT_EQ(client.peerDevice()->remotepairingUdid, device.state().identity().udid);
        }
    }());
    auto shown = nlohmann::json::parse(shownWhileAsked);
    EXPECT_EQ(shown["alert"]["title"], appledevice::pairingPinAlertTitle);
    EXPECT_EQ(shown["alert"]["message"], fixedPairingPin);
    EXPECT_FALSE(device.screen().alertTitle());
    EXPECT_NE(identity.publicKeyBytes(), oldKey);
    ASSERT_TRUE(identity.altIrk);
    EXPECT_EQ(identity.altIrk->size(), 16u);
    ASSERT_TRUE(identity.devicePublicKey);

    // The saved identity proves itself on a new control connection.
    auto saved = RpPairingFile::fromBytes(identity.toBytes());
    runAwaitable([&]() -> Awaitable<void> {
        auto stream = co_await SocketStream::connectTcp("127.0.0.1", control.port());
        RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
        co_await client.attemptPairVerify();
        co_await client.validatePairing(saved);
        EXPECT_EQ(client.sequenceNumber(), 3u);
        EXPECT_EQ(client.sharedKey().size(), 32u);
        auto port = co_await client.createTcpListener();
        EXPECT_EQ(port, 40123u);
        EXPECT_EQ(client.streamCounter(), 1u);
        EXPECT_EQ(std::vector<std::uint8_t>(givenKey.begin(), givenKey.end()), client.sharedKey());
    }());
    appledevice::setTunnelListenerStarter(std::move(previous));
}

TEST(RemotePairing, AWrongPinGetsNoServerProof) {
    PairingDevice device;
    auto identity = RpPairingFile::generate("Tolvane test host");
    auto error = awaitQuellinkFailure([&]() -> Awaitable<void> {
        auto client = co_await device.connect();
        co_await client.pair(identity, pinOf("123456"));
    }());
    EXPECT_EQ(error.debugText(), R"(UnexpectedResponse("missing server proof in SRP response"))");
    EXPECT_FALSE(device.screen().alertTitle());
    EXPECT_FALSE(identity.altIrk);
}

TEST(RemotePairing, TheUserCancellingThePinRejectsThePairing) {
    PairingDevice device;
    auto identity = RpPairingFile::generate("Tolvane test host");
    auto error = awaitQuellinkFailure([&]() -> Awaitable<void> {
        auto client = co_await device.connect();
        RemotePairingClient::PinSource pin = [&]() -> Awaitable<std::string> {
            device.screen().press("Cancel");
            co_return std::string(fixedPairingPin);
        };
        co_await client.pair(identity, pin);
    }());
    EXPECT_STREQ(error.what(), "Pairing rejected: The user declined pairing.");
}

// The handshake and a pair-verify that fails: its error and how many
// messages the host had sent by then.
std::pair<QuellinkError, std::uint64_t> refusedVerify(PairingDevice& device, const RpPairingFile& identity) {
    std::uint64_t sent = 0;
    auto error = awaitQuellinkFailure([&]() -> Awaitable<void> {
        auto client = co_await device.connect();
        co_await client.attemptPairVerify();
        try {
            co_await client.validatePairing(identity);
        } catch (...) {
            sent = client.sequenceNumber();
            throw;
        }
    }());
    return {error, sent};
}

TEST(RemotePairing, AnIdentityTheDeviceDoesNotKnowIsRefusedAfterTheNotice) {
    PairingDevice device;
    auto paired = runAwaitable(pairedIdentity(device));
    // Another host that knows the device's public key but never paired.
    auto stranger = RpPairingFile::generate("another host");
    stranger.devicePublicKey = paired.devicePublicKey;
    auto [error, sent] = refusedVerify(device, stranger);
    EXPECT_EQ(error.debugText(), "RemotePairing(PairVerifyFailed)");
    EXPECT_EQ(sent, 4u);  // handshake, two steps and the failure notice
}

TEST(RemotePairing, ADevicePosingWithAnotherKeyIsRefused) {
    PairingDevice device;
    auto paired = runAwaitable(pairedIdentity(device));
    device.replaceDeviceKey();
    log::LogCapture capture;
    auto [error, sent] = refusedVerify(device, paired);
    EXPECT_EQ(error.debugText(), "RemotePairing(PairVerifyFailed)");
    // The host never sent its own signature: message 1 and the notice only.
    EXPECT_EQ(sent, 3u);
    EXPECT_TRUE(capture.contains(log::Level::warning, "Device signature in pair-verify did not verify"));

    // An identity that never learnt the device's key can't verify it either.
    auto keyless = paired;
    keyless.devicePublicKey.reset();
    auto unproven = awaitQuellinkFailure([&]() -> Awaitable<void> {
        auto client = co_await device.connect();
        co_await client.validatePairing(keyless);
    }());
    EXPECT_EQ(unproven.debugText(), "RemotePairing(PairVerifyFailed)");
}

// The device's side scripted: plain frames it sends, whatever the host says.
std::vector<std::uint8_t> deviceFrame(const PropertyList& payload) {
    auto envelope = rppairing::plainEnvelope(payload, "device", 0);
    return rppairing::frame(envelope.dump());
}

PropertyList event(PlistDictionary inner) { return PlistDictionary{{"event", PlistDictionary{{"_0", std::move(inner)}}}}; }

PropertyList pairingData(const Items& items) {
    PlistDictionary data{{"data", base64Encode(tlv::serializeTlv8(items))}};
    return event({{"pairingData", PlistDictionary{{"_0", std::move(data)}}}});
}

PropertyList pairingDataText(const std::string& text) {
    return event({{"pairingData", PlistDictionary{{"_0", PlistDictionary{{"data", text}}}}}});
}

// The frames the host wrote, as their JSON bodies.
std::vector<nlohmann::json> writtenFrames(const std::vector<std::uint8_t>& bytes) {
    std::vector<nlohmann::json> frames;
    std::size_t at = 0;
    while (at + 11 <= bytes.size()) {
        std::size_t length = static_cast<std::size_t>(bytes[at + 9]) << 8 | bytes[at + 10];
        frames.push_back(nlohmann::json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(at + 11),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 11 + length)));
        at += 11 + length;
    }
    return frames;
}

Items itemsOf(const nlohmann::json& frame) {
    auto data = frame["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"]["data"].get<std::string>();
    return tlv::deserializeTlv8(*base64Decode(data));
}

std::vector<std::uint8_t> key(std::size_t size) { return std::vector<std::uint8_t>(size, 9); }

TEST(RemotePairingAnswers, PairVerifyRefusesMalformedDeviceSteps) {
    struct Case {
        const char* name;
        PropertyList reply;
        const char* debug;
    };
    const Case cases[] = {
        {"no event", PlistDictionary{{"other", 1}},
         R"(UnexpectedResponse("missing event._0 in pairing data response"))"},
        {"empty event", event({{"other", 1}}),
         R"(UnexpectedResponse("pairing data response contained neither data nor rejection"))"},
        {"rejected",
         event({{"pairingRejectedWithError",
                 PlistDictionary{{"wrappedError",
                                  PlistDictionary{{"userInfo", PlistDictionary{{"NSLocalizedDescription", "nope"}}}}}}}}),
         R"(RemotePairing(PairingRejected("nope")))"},
        {"rejected without text", event({{"pairingRejectedWithError", PlistDictionary{}}}),
         R"(RemotePairing(PairingRejected("")))"},
        {"not base64", pairingDataText("***"),
         R"(UnexpectedResponse("failed to deserialize pair-verify response bytes"))"},
        {"unknown type", pairingDataText("HgA="), "RemotePairing(UnknownTlv(30))"},
        {"no key", pairingData({{Type::State, {2}}}),
         R"(UnexpectedResponse("missing public key in pair-verify TLV data"))"},
        {"short key", pairingData({{Type::State, {2}}, {Type::PublicKey, key(31)}}), "NotEnoughBytes(31, 32)"},
        {"error", pairingData({{Type::State, {2}}, {Type::ErrorResponse, {2}}}), "RemotePairing(PairVerifyFailed)"},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        script->add(deviceFrame(c.reply));
        RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
        auto identity = RpPairingFile::generate("host");
        auto error = awaitQuellinkFailure(client.validatePairing(identity));
        EXPECT_EQ(error.debugText(), c.debug) << c.name;
        auto frames = writtenFrames(script->written);
        ASSERT_FALSE(frames.empty()) << c.name;
        const auto& first = frames[0]["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"];
        EXPECT_EQ(first["kind"], "verifyManualPairing");
        EXPECT_EQ(first["startNewSession"], true);
        EXPECT_FALSE(first.contains("sendingHost"));
        auto m1 = itemsOf(frames[0]);
        ASSERT_EQ(m1.size(), 2u);
        EXPECT_EQ(m1[0], (TLV8Entry{Type::State, {1}}));
        EXPECT_EQ(m1[1].data.size(), 32u);
        // Only a device's refusal is answered with the failure notice.
        bool notice = frames.size() == 2 && frames[1]["message"]["plain"]["_0"]["event"]["_0"].contains("pairVerifyFailed");
        EXPECT_EQ(notice, std::string(c.name) == "error") << c.name;
    }
}

TEST(RemotePairingAnswers, HandshakeNeedsTheDevicesReply) {
    auto [stream, script] = ScriptedStream::make();
    script->add(deviceFrame(PlistDictionary{{"response", PlistDictionary{{"_1", PlistDictionary{}}}}}));
    RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
    auto error = awaitQuellinkFailure(client.attemptPairVerify());
    EXPECT_EQ(error.debugText(), R"(UnexpectedResponse("missing handshake response in attemptPairVerify"))");
    auto frames = writtenFrames(script->written);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].dump(),
              R"({"message":{"plain":{"_0":{"request":{"_0":{"handshake":{"_0":{"hostOptions":{"attemptPairVerify":true},"wireProtocolVersion":19}}}}}}},"originatedBy":"host","sequenceNumber":0})");
    EXPECT_EQ(client.sequenceNumber(), 1u);
}

// Message 2 of pair-setup with a sound salt and SRP value.
Items setupM2() {
    std::vector<std::uint8_t> salt(16, 0x5A);
    srp::SrpServer server("Pair-Setup", fixedPairingPin, salt, std::vector<std::uint8_t>(32, 0x33));
    Items items{{Type::State, {2}}, {Type::Salt, {1}}, {Type::RetryDelay, {0}}, {Type::Salt, salt}};
    auto chunks = responder::chunkTlv(Type::PublicKey, server.publicValue());
    items.insert(items.end(), chunks.begin(), chunks.end());
    return items;
}

TEST(RemotePairingAnswers, PairSetupChecksTheServerProof) {
    struct Case {
        const char* name;
        std::vector<PropertyList> replies;
        const char* debug;
        int pinAsked;
    };
    auto proof = [](std::size_t size) { return pairingData({{Type::State, {4}}, {Type::Proof, key(size)}}); };
    const Case cases[] = {
        {"63 bytes", {pairingData(setupM2()), proof(63)}, "RemotePairing(SrpAuthFailed)", 1},
        {"65 bytes", {pairingData(setupM2()), proof(65)}, "RemotePairing(SrpAuthFailed)", 1},
        {"wrong 64 bytes", {pairingData(setupM2()), proof(64)}, "RemotePairing(SrpAuthFailed)", 1},
        // While the device asks its user, the fixed PIN serves and the source is not asked.
        {"after consent", {event({{"awaitingUserConsent", PlistDictionary{}}}), pairingData(setupM2()), proof(64)},
         "RemotePairing(SrpAuthFailed)", 0},
        {"no proof", {pairingData(setupM2()), pairingData({{Type::State, {4}}, {Type::ErrorResponse, {2}}})},
         R"(UnexpectedResponse("missing server proof in SRP response"))", 1},
        {"proof not base64", {pairingData(setupM2()), pairingDataText("%")},
         R"(UnexpectedResponse("failed to deserialize SRP proof response bytes"))", 1},
        {"no salt", {pairingData(responder::chunkTlv(Type::PublicKey, key(384)))},
         R"(UnexpectedResponse("pairing data missing salt or public key"))", 1},
        {"device error", {pairingData({{Type::State, {2}}, {Type::ErrorResponse, {1}}})},
         R"(UnexpectedResponse("pairing data contained error response during pair consent"))", 0},
        {"no event", {PlistDictionary{{"x", 1}}}, R"(UnexpectedResponse("missing event._0 in pair consent response"))", 0},
        {"no data", {event({{"x", 1}})}, R"(UnexpectedResponse("missing pairing data in pair consent response"))", 0},
        {"data not base64", {pairingDataText("?")},
         R"(UnexpectedResponse("failed to deserialize pairing data bytes in pair consent"))", 0},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        for (const auto& reply : c.replies) script->add(deviceFrame(reply));
        RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
        auto identity = RpPairingFile::generate("host");
        int asked = 0;
        auto error = awaitQuellinkFailure(client.pair(identity, pinOf(fixedPairingPin, &asked)));
        EXPECT_EQ(error.debugText(), c.debug) << c.name;
        EXPECT_EQ(asked, c.pinAsked) << c.name;
        auto frames = writtenFrames(script->written);
        ASSERT_FALSE(frames.empty());
        for (const auto& frame : frames) {
            const auto& data = frame["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"];
            EXPECT_EQ(data["kind"], "setupManualPairing");
            EXPECT_EQ(data["sendingHost"], "Tolvane");
        }
        EXPECT_EQ(itemsOf(frames[0]), (Items{{Type::Method, {0}}, {Type::State, {1}}}));
        if (frames.size() > 1) {
            // A of 384 bytes as 254 + 130 between the state and the proof.
            // A is written without leading zero bytes, so about one run in
            // 256 it is a byte shorter and its second item has 129.
            auto m3 = itemsOf(frames[1]);
            ASSERT_EQ(m3.size(), 4u) << c.name;
            EXPECT_EQ(m3[0], (TLV8Entry{Type::State, {3}}));
            EXPECT_EQ(m3[1].tlvType, Type::PublicKey);
            EXPECT_EQ(m3[1].data.size(), 254u);
            EXPECT_EQ(m3[2].tlvType, Type::PublicKey);
            EXPECT_LE(m3[2].data.size(), 130u);
            EXPECT_GE(m3[2].data.size(), 120u);
            EXPECT_EQ(m3[3].tlvType, Type::Proof);
            EXPECT_EQ(m3[3].data.size(), 64u);
            EXPECT_EQ(frames[1]["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"]["startNewSession"], false);
        }
    }
}

TEST(RemotePairingAnswers, EncryptedRepliesMustOpen) {
    auto [stream, script] = ScriptedStream::make();
    script->add(rppairing::frame(R"({"message":{"plain":{"_0":{}}}})"));
    RemotePairingClient client(RpPairingSocket(std::move(stream)), "Tolvane");
    auto missing = awaitQuellinkFailure(client.createTcpListener());
    EXPECT_EQ(missing.debugText(), R"(UnexpectedResponse("missing encrypted data in streamEncrypted response"))");
    // The request went out sealed under the stream counter 0; the counter
    // rises only with an opened reply.
    auto frames = writtenFrames(script->written);
    ASSERT_EQ(frames.size(), 1u);
    auto sealed = base64Decode(frames[0]["message"]["streamEncrypted"]["_0"].get<std::string>());
    ASSERT_TRUE(sealed);
    auto plaintext = client.mainCiphers().client.open(counterNonce(0), *sealed);
    auto shared = base64Encode(client.sharedKey());
    EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()),
              R"({"request":{"_0":{"createListener":{"key":")" + shared + R"(","transportProtocolType":"tcp"}}}})");
    EXPECT_EQ(client.streamCounter(), 0u);
    EXPECT_EQ(client.sequenceNumber(), 1u);

    // A reply sealed with the wrong key is the cipher's failure.
    auto other = RemotePairingClient::deriveMainCiphers(std::vector<std::uint8_t>(32, 7));
    auto forged = other.server.seal(counterNonce(0), std::vector<std::uint8_t>{'{', '}'});
    script->add(rppairing::frame(rppairing::encryptedEnvelope(forged, "device", 0).dump()));
    auto refused = awaitQuellinkFailure(client.createTcpListener());
    EXPECT_EQ(refused.kind(), QuellinkError::Kind::RemotePairing);
    EXPECT_STREQ(refused.what(), "Chacha encryption error");

    // A sound reply without a port names the reply; failed replies left the
    // counter where it was.
    auto text = std::string(R"({"response":{"_1":{"createListener":{}}}})");
    auto good = client.mainCiphers().server.seal(counterNonce(0), std::vector<std::uint8_t>(text.begin(), text.end()));
    script->add(rppairing::frame(rppairing::encryptedEnvelope(good, "device", 0).dump()));
    auto noPort = awaitQuellinkFailure(client.createTcpListener());
    EXPECT_EQ(noPort.text().rfind("missing createListener.port in response: ", 0), 0u);
    EXPECT_EQ(client.streamCounter(), 1u);
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
