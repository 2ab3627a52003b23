#include "appledevice/RemotePairingService.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/PlainServer.h"
#include "appledevice/TlsPskListener.h"
#include "appledevice/TunnelServices.h"
#include "foundation/Base64.h"
#include "foundation/Paths.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/Opack.h"
#include "protocols/remotepairing/PairingCrypto.h"
#include "protocols/remotepairing/RpPairingSocket.h"
#include "protocols/remotepairing/Srp.h"
#include "protocols/remotepairing/Tlv8.h"


namespace tolvane::appledevice {

namespace rp = quellink::remotepairing;
using Type = rp::PairingDataComponentType;
using Items = std::vector<rp::TLV8Entry>;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::mutex& pairingMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const DeviceState*, std::string>& pins() {
    static std::map<const DeviceState*, std::string> table;
    return table;
}

TunnelListenerStarter& listenerStarter() {
    static TunnelListenerStarter starter = [](DeviceState& device, const ServiceNetwork& network,
                                              const std::array<std::uint8_t, 32>& psk) {
        return startTlsPskListener(device, network, psk);
    };
    return starter;
}

std::filesystem::path pairingFolder(const DeviceState& device) { return device.home().root() / "remotepairing"; }

// The device's own remote-pairing identity: an Ed25519 key, an identifier
// and its identity-resolving key, made on first use and kept in its home.
struct DeviceKeys {
    rp::Key32 seed{};
    rp::Key32 publicKey{};
    std::string identifier;
    Bytes irk;
};

DeviceKeys deviceKeys(const DeviceState& device) {
    std::lock_guard lock(pairingMutex());
    auto file = pairingFolder(device) / "identity.plist";
    DeviceKeys keys;
    if (auto text = paths::readContents(file, 0, 65536)) {
        try {
            auto value = PropertyList::read(std::string_view(*text));
            const auto* dictionary = value.dictionary();
            const auto* seed = dictionary ? dictionary->find("seed") : nullptr;
            const auto* identifier = dictionary ? dictionary->find("identifier") : nullptr;
            const auto* irk = dictionary ? dictionary->find("irk") : nullptr;
            if (seed && seed->data() && seed->data()->size() == 32 && identifier && identifier->string() && irk &&
                irk->data() && irk->data()->size() == 16) {
                std::copy(seed->data()->begin(), seed->data()->end(), keys.seed.begin());
                keys.publicKey = rp::ed25519PublicKey(keys.seed);
                keys.identifier = *identifier->string();
                keys.irk = *irk->data();
                return keys;
            }
        } catch (const std::exception&) {
        }
    }
    rp::secureRandom(keys.seed);
    keys.publicKey = rp::ed25519PublicKey(keys.seed);
    keys.identifier = newUuidText();
    keys.irk.resize(16);
    rp::secureRandom(keys.irk);
    PlistDictionary stored{{"seed", Bytes(keys.seed.begin(), keys.seed.end())},
                           {"identifier", keys.identifier},
                           {"irk", keys.irk}};
    auto xml = PropertyList(std::move(stored)).xml();
    DeviceHome::writePrivateFile(file, std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    return keys;
}

// A paired host's Ed25519 public key, by the identifier it paired with.
std::optional<Bytes> hostKey(const DeviceState& device, const std::string& identifier) {
    if (!isSafeRecordName(identifier)) return std::nullopt;
    std::lock_guard lock(pairingMutex());
    auto file = pairingFolder(device) / "hosts" / (identifier + ".plist");
    auto text = paths::readContents(file, 0, 65536);
    if (!text) return std::nullopt;
    try {
        auto value = PropertyList::read(std::string_view(*text));
        const auto* key = value.dictionary() ? value.dictionary()->find("public_key") : nullptr;
        if (key && key->data() && key->data()->size() == 32) return *key->data();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void keepHost(const DeviceState& device, const std::string& identifier, const Bytes& publicKey) {
    std::lock_guard lock(pairingMutex());
    auto xml = PropertyList(PlistDictionary{{"public_key", publicKey}}).xml();
    DeviceHome::writePrivateFile(pairingFolder(device) / "hosts" / (identifier + ".plist"),
                                 std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes pairingTextBytes(std::string_view text) { return {text.begin(), text.end()}; }

void appendChunked(Items& items, Type type, std::span<const std::uint8_t> value) {
    auto chunks = rp::responder::chunkTlv(type, value);
    items.insert(items.end(), chunks.begin(), chunks.end());
}

const PropertyList* at(const PropertyList& value, std::initializer_list<const char*> keys) {
    return rp::rppairing::find(value, keys);
}

rp::Key32 key32(std::span<const std::uint8_t> bytes) {
    rp::Key32 key{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 32), key.begin());
    return key;
}

// One conversation: the pair-setup or pair-verify under way and, once
// verified, the main ciphers of the control stream.
class Responder {
  public:
    Responder(DeviceStream& stream, DeviceState& device, const ServiceNetwork* network)
        : stream_(stream), device_(device), network_(network) {}

    ~Responder() { hidePin(); }

    void run() {
        while (auto body = readFrame()) {
            auto message = rp::rppairing::parseBody(*body);
            if (const auto* sealed = at(message, {"message", "streamEncrypted", "_0"})) {
                encrypted(*sealed);
                continue;
            }
            auto payload = rp::rppairing::plainPayload(std::move(message));
            if (at(payload, {"request", "_0", "handshake"})) {
                PlistDictionary handshake{{"wireProtocolVersion", 19}};
                sendPlain(nest({"response", "_1", "handshake", "_0"}, PropertyList(std::move(handshake))));
            } else if (const auto* data = at(payload, {"event", "_0", "pairingData", "_0"})) {
                pairingData(*data);
            } else if (at(payload, {"event", "_0", "pairVerifyFailed"})) {
                verify_.reset();
            }
        }
    }

  private:
    struct Setup {
        std::unique_ptr<rp::srp::SrpServer> srp;
        Bytes sessionKey;
    };
    struct Verify {
        rp::X25519KeyPair ephemeral;
        rp::Key32 hostEphemeral;
        rp::Key32 shared;
    };

    std::optional<std::string> readFrame() {
        std::array<std::uint8_t, rp::rppairingHeaderSize> header{};
        std::size_t got = 0;
        while (got < header.size()) {
            auto n = stream_.read(std::span(header).subspan(got));
            if (n == 0) {
                if (got == 0) return std::nullopt;
                throw StreamClosed("cut RPPairing frame");
            }
            got += n;
        }
        std::string body(static_cast<std::size_t>(header[9]) << 8 | header[10], '\0');
        stream_.readExact(std::span(reinterpret_cast<std::uint8_t*>(body.data()), body.size()));
        return body;
    }

    static PropertyList nest(std::initializer_list<const char*> keys, PropertyList value) {
        std::vector<const char*> path(keys);
        for (auto it = path.rbegin(); it != path.rend(); ++it) value = PlistDictionary{{*it, std::move(value)}};
        return value;
    }

    void sendJson(const nlohmann::json& envelope) {
        auto bytes = rp::rppairing::frame(envelope.dump());
        stream_.writeAll(bytes);
    }

    void sendPlain(const PropertyList& payload) {
        sendJson(rp::rppairing::plainEnvelope(payload, "device", sequence_++));
    }

    void sendPairingData(const Items& items, const char* kind) {
        PlistDictionary data{{"data", base64Encode(rp::tlv::serializeTlv8(items))}, {"kind", kind}};
        sendPlain(nest({"event", "_0", "pairingData", "_0"}, PropertyList(std::move(data))));
    }

    void reject(const std::string& reason) {
        PlistDictionary userInfo{{"NSLocalizedDescription", reason}};
        PlistDictionary wrapped{{"userInfo", std::move(userInfo)}};
        sendPlain(nest({"event", "_0", "pairingRejectedWithError", "wrappedError"}, PropertyList(std::move(wrapped))));
    }

    void pairingData(const PropertyList& data) {
        const auto* text = at(data, {"data"});
        const auto* kind = at(data, {"kind"});
        auto bytes = text && text->string() ? base64Decode(*text->string()) : std::nullopt;
        if (!bytes || !kind || !kind->string()) throw StreamClosed("pairing data without TLV8 data");
        auto items = rp::tlv::deserializeTlv8(*bytes);
        auto state = rp::tlv::collectComponentData(items, Type::State);
        if (state.empty()) throw StreamClosed("pairing data without a state");
        bool setup = *kind->string() == "setupManualPairing";
        if (setup && state[0] == 1) return setupM1();
        if (setup && state[0] == 3) return setupM3(items);
        if (setup && state[0] == 5) return setupM5(items);
        if (!setup && state[0] == 1) return verifyM1(items);
        if (!setup && state[0] == 3) return verifyM3(items);
        throw StreamClosed("unexpected pairing state");
    }

    static Items failure(std::uint8_t state) {
        // 2: the peer failed to authenticate.
        return {{Type::State, {state}}, {Type::ErrorResponse, {2}}};
    }

    void showPin(const std::string& pin) {
        auto* screen = device_.screen();
        if (!screen) return;
        DeviceScreen::Alert alert{pairingPinAlertTitle, pin, {"Cancel"},
                                  [cancelled = cancelled_](const std::string&) { *cancelled = true; }};
        screen->showAlert(std::move(alert));
        pinShown_ = true;
    }

    void hidePin() {
        if (!pinShown_) return;
        pinShown_ = false;
        // Dismissed the way a user would; the flag it sets no longer counts.
        if (auto* screen = device_.screen(); screen && screen->alertTitle() == pairingPinAlertTitle)
            screen->press("Cancel");
    }

    void setupM1() {
        *cancelled_ = false;
        auto pin = remotePairingPin(device_);
        showPin(pin);
        Bytes salt(16);
        Bytes privateValue(32);
        rp::secureRandom(salt);
        rp::secureRandom(privateValue);
        setup_.emplace();
        setup_->srp = std::make_unique<rp::srp::SrpServer>("Pair-Setup", pin, salt, privateValue);
        Items m2{{Type::State, {2}}, {Type::Salt, salt}};
        appendChunked(m2, Type::PublicKey, setup_->srp->publicValue());
        sendPairingData(m2, "setupManualPairing");
    }

    void setupM3(const Items& items) {
        if (*cancelled_) {
            hidePin();
            setup_.reset();
            return reject("The user declined pairing.");
        }
        if (!setup_) return sendPairingData(failure(4), "setupManualPairing");
        auto clientPublic = rp::tlv::collectComponentData(items, Type::PublicKey);
        auto proof = rp::tlv::collectComponentData(items, Type::Proof);
        auto serverProof = setup_->srp->verify(clientPublic, proof);
        if (!serverProof) {
            hidePin();
            setup_.reset();
            return sendPairingData(failure(4), "setupManualPairing");
        }
        setup_->sessionKey = setup_->srp->sessionKey();
        sendPairingData({{Type::State, {4}}, {Type::Proof, *serverProof}}, "setupManualPairing");
    }

    void setupM5(const Items& items) {
        hidePin();
        if (!setup_ || setup_->sessionKey.empty()) return sendPairingData(failure(6), "setupManualPairing");
        const auto& key = setup_->sessionKey;
        rp::ChaChaCipher cipher(key32(rp::hkdfSha512(key, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info")));
        Items inner;
        try {
            inner = rp::tlv::deserializeTlv8(
                cipher.open(rp::labelNonce("PS-Msg05"), rp::tlv::collectComponentData(items, Type::EncryptedData)));
        } catch (const quellink::QuellinkError&) {
            setup_.reset();
            return sendPairingData(failure(6), "setupManualPairing");
        }
        auto identifier = rp::tlv::collectComponentData(inner, Type::Identifier);
        auto hostPublic = rp::tlv::collectComponentData(inner, Type::PublicKey);
        auto signature = rp::tlv::collectComponentData(inner, Type::Signature);
        auto material = rp::hkdfSha512(key, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
        std::string identifierText(identifier.begin(), identifier.end());
        if (!isSafeRecordName(identifierText) ||
            !rp::ed25519Verify(hostPublic, concat({material, identifier, hostPublic}), signature)) {
            setup_.reset();
            return sendPairingData(failure(6), "setupManualPairing");
        }
        keepHost(device_, identifierText, hostPublic);

        auto keys = deviceKeys(device_);
        auto accessoryMaterial =
            rp::hkdfSha512(key, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
        auto deviceIdentifier = pairingTextBytes(keys.identifier);
        auto deviceSignature = rp::ed25519Sign(keys.seed, concat({accessoryMaterial, deviceIdentifier, keys.publicKey}));
        PlistDictionary info{{"altIRK", keys.irk},
                             {"accountID", keys.identifier},
                             {"model", device_.identity().productType},
                             {"name", device_.identity().name},
                             {"remotepairing_udid", device_.identity().udid}};
        Items deviceItems{{Type::Identifier, deviceIdentifier},
                          {Type::PublicKey, Bytes(keys.publicKey.begin(), keys.publicKey.end())},
                          {Type::Signature, deviceSignature}};
        appendChunked(deviceItems, Type::Info, rp::opack::plistToOpack(PropertyList(std::move(info))));
        auto sealed = cipher.seal(rp::labelNonce("PS-Msg06"), rp::tlv::serializeTlv8(deviceItems));
        Items m6;
        appendChunked(m6, Type::EncryptedData, sealed);
        m6.push_back({Type::State, {6}});
        setup_.reset();
        sendPairingData(m6, "setupManualPairing");
    }

    void verifyM1(const Items& items) {
        auto hostEphemeral = rp::tlv::collectComponentData(items, Type::PublicKey);
        if (hostEphemeral.size() != 32) return sendPairingData(failure(2), "verifyManualPairing");
        Verify verify{rp::X25519KeyPair::generate(), key32(hostEphemeral), {}};
        try {
            verify.shared = verify.ephemeral.sharedSecret(verify.hostEphemeral);
        } catch (const quellink::QuellinkError&) {
            return sendPairingData(failure(2), "verifyManualPairing");
        }
        auto keys = deviceKeys(device_);
        auto deviceIdentifier = pairingTextBytes(keys.identifier);
        auto signature =
            rp::ed25519Sign(keys.seed, concat({verify.ephemeral.publicKey, deviceIdentifier, verify.hostEphemeral}));
        rp::ChaChaCipher cipher(
            key32(rp::hkdfSha512(verify.shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info")));
        auto sealed = cipher.seal(rp::labelNonce("PV-Msg02"),
                                  rp::tlv::serializeTlv8({{{Type::Identifier, deviceIdentifier}, {Type::Signature, signature}}}));
        Items m2{{Type::State, {2}},
                 {Type::PublicKey, Bytes(verify.ephemeral.publicKey.begin(), verify.ephemeral.publicKey.end())}};
        appendChunked(m2, Type::EncryptedData, sealed);
        verify_ = verify;
        sendPairingData(m2, "verifyManualPairing");
    }

    void verifyM3(const Items& items) {
        if (!verify_) return sendPairingData(failure(4), "verifyManualPairing");
        auto verify = *verify_;
        verify_.reset();
        rp::ChaChaCipher cipher(
            key32(rp::hkdfSha512(verify.shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info")));
        bool accepted = false;
        try {
            auto inner = rp::tlv::deserializeTlv8(
                cipher.open(rp::labelNonce("PV-Msg03"), rp::tlv::collectComponentData(items, Type::EncryptedData)));
            auto identifier = rp::tlv::collectComponentData(inner, Type::Identifier);
            auto signature = rp::tlv::collectComponentData(inner, Type::Signature);
            auto known = hostKey(device_, std::string(identifier.begin(), identifier.end()));
            accepted = known && rp::ed25519Verify(*known,
                                                  concat({verify.hostEphemeral, identifier, verify.ephemeral.publicKey}),
                                                  signature);
        } catch (const quellink::QuellinkError&) {
            accepted = false;
        }
        if (!accepted) return sendPairingData(failure(4), "verifyManualPairing");
        clientCipher_.emplace(key32(rp::hkdfSha512(verify.shared, {}, "ClientEncrypt-main")));
        serverCipher_.emplace(key32(rp::hkdfSha512(verify.shared, {}, "ServerEncrypt-main")));
        psk_ = verify.shared;
        counter_ = 0;
        sendPairingData({{Type::State, {4}}}, "verifyManualPairing");
    }

    void encrypted(const PropertyList& sealedText) {
        auto sealed = sealedText.string() ? base64Decode(*sealedText.string()) : std::nullopt;
        if (!sealed || !clientCipher_) throw StreamClosed("encrypted message before pair-verify");
        auto nonce = rp::counterNonce(counter_);
        auto plaintext = clientCipher_->open(nonce, *sealed);
        auto request = rp::rppairing::parseOrderedJson(
            std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
        PropertyList reply;
        TunnelListenerStarter starter;
        {
            std::lock_guard lock(pairingMutex());
            starter = listenerStarter();
        }
        if (at(request, {"request", "_0", "createListener"}) && network_ && starter) {
            auto port = starter(device_, *network_, psk_);
            reply = nest({"response", "_1", "createListener"}, PropertyList(PlistDictionary{{"port", port}}));
        } else {
            reply = nest({"response", "_1", "error"}, PropertyList("unsupported request"));
        }
        auto text = rp::rppairing::orderedJsonText(reply);
        auto answer = serverCipher_->seal(nonce, pairingTextBytes(text));
        ++counter_;
        sendJson(rp::rppairing::encryptedEnvelope(answer, "device", sequence_++));
    }

    DeviceStream& stream_;
    DeviceState& device_;
    const ServiceNetwork* network_;
    std::uint64_t sequence_ = 0;
    std::optional<Setup> setup_;
    std::optional<Verify> verify_;
    std::optional<rp::ChaChaCipher> clientCipher_;
    std::optional<rp::ChaChaCipher> serverCipher_;
    std::array<std::uint8_t, 32> psk_{};
    std::uint64_t counter_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    bool pinShown_ = false;
};

const ServiceRegistration remotePairingRegistration{
    {remotePairingLockdownService, false,
     [](DeviceStream& stream, ServiceContext& context) { serveRemotePairing(stream, context.device, nullptr); }}};

}  // namespace

void serveRemotePairing(DeviceStream& stream, DeviceState& device, const ServiceNetwork* network) {
    Responder responder(stream, device, network);
    try {
        responder.run();
    } catch (const quellink::QuellinkError&) {
        // A message that breaks the protocol ends the conversation.
    } catch (const StreamClosed&) {
    }
}

std::string remotePairingPin(const DeviceState& device) {
    std::lock_guard lock(pairingMutex());
    auto found = pins().find(&device);
    return found == pins().end() ? std::string("582913") : found->second;
}

void setRemotePairingPin(DeviceState& device, const std::string& pin) {
    std::lock_guard lock(pairingMutex());
    pins()[&device] = pin;
}

TunnelListenerStarter setTunnelListenerStarter(TunnelListenerStarter starter) {
    std::lock_guard lock(pairingMutex());
    std::swap(listenerStarter(), starter);
    return starter;
}

struct RemotePairingControl::Impl {
    std::uint16_t port = 0;
    std::unique_ptr<PlainServer> server;
};

RemotePairingControl::RemotePairingControl(DeviceState& device, const ServiceNetwork& network)
    : impl_(std::make_unique<Impl>()) {
    const int fd = network.listenTcp(0);
    impl_->port = boundPort(fd);
    impl_->server = std::make_unique<PlainServer>(fd, [&device, &network](int connection) {
        DeviceStream stream(connection);
        serveRemotePairing(stream, device, &network);
    });
}

RemotePairingControl::~RemotePairingControl() = default;

std::uint16_t RemotePairingControl::port() const { return impl_->port; }

}  // namespace tolvane::appledevice
