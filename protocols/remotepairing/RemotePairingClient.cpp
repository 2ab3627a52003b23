/*
 * Runs the host's side of remote pairing over a socket of plain messages, then sends encrypted
 * requests. Either validatePairing, for a device already paired with, or pair, for a new one, must
 * succeed first, since both leave the agreed secret in sharedKey_ and the ciphers derived from it
 * in ciphers_. Handshake steps carry Base64 TLV8 data inside event messages; createTcpListener
 * goes through exchangeEncrypted, which uses those ciphers. The sends share sequenceNumber_, while
 * streamCounter_ counts encrypted exchanges only and supplies their nonces.
 */
#include "protocols/remotepairing/RemotePairingClient.h"

#include <fmt/format.h>

#include "foundation/Base64.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"
#include "protocols/remotepairing/Opack.h"
#include "protocols/remotepairing/Srp.h"
#include "protocols/remotepairing/Tlv8.h"

namespace tolvane::quellink::remotepairing {

namespace {

using Type = PairingDataComponentType;
using Items = std::vector<TLV8Entry>;

// The identity-resolving key the host gives every device.
constexpr std::uint8_t hostAltIrk[16] = {0x5e, 0x2a, 0x91, 0x3c, 0x07, 0xd4, 0x68, 0xb1,
                                         0xf3, 0x4d, 0x22, 0x9a, 0x6c, 0x15, 0xe8, 0x70};

const PropertyList* path(const PropertyList& value, std::initializer_list<const char*> keys) {
    return rppairing::find(value, keys);
}

// Builds {key: {"_0": value}}. Nested, wrap("event", wrap("pairingData", d)) gives
// event._0.pairingData._0 = d, the same path that receivePairingData reads from replies.
PlistDictionary wrap(const char* key, PropertyList value) {
    PlistDictionary inner;
    inner.set("_0", std::move(value));
    PlistDictionary outer;
    outer.set(key, std::move(inner));
    return outer;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Parts are joined without lengths or separators, so for signed data the order of the parts is all
// that fixes the layout.
std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Base64 TLV8 data of a pairing step; `failure` when it is no Base64 text.
Items decodeTlv(const PropertyList& value, const char* failure) {
    // A value that isn't a string and a string that isn't Base64 are treated alike. TLV8 decoding
    // comes after that, with errors of its own.
    const auto* text = value.string();
    auto bytes = text ? base64Decode(*text) : std::nullopt;
    if (!bytes) throw QuellinkError::unexpectedResponse(failure);
    return tlv::deserializeTlv8(*bytes);
}

bool hasError(const Items& items) {
    for (const auto& item : items)
        if (item.tlvType == Type::ErrorResponse) return true;
    return false;
}

// Returns a pointer into the list, or null when the type is absent. It sees just one item, so
// values that may be split over several are gathered with tlv::collectComponentData instead.
const TLV8Entry* first(const Items& items, Type type) {
    for (const auto& item : items)
        if (item.tlvType == type) return &item;
    return nullptr;
}

// A value that is longer than 254 bytes goes as its first 254 bytes, then
// the rest (itself split at 255 should it ever be longer).
void appendSplit(Items& items, Type type, std::span<const std::uint8_t> value) {
    // A value of 254 bytes or fewer makes one item, even when empty. One of 300 bytes becomes 254
    // and 46; one of 600 becomes 254, 255 and 91.
    auto head = value.first(std::min<std::size_t>(254, value.size()));
    items.push_back({type, {head.begin(), head.end()}});
    if (value.size() <= 254) return;
    auto rest = responder::chunkTlv(type, value.subspan(254));
    if (rest.empty()) rest.push_back({type, {}});
    items.insert(items.end(), rest.begin(), rest.end());
}

QuellinkError rejection(const PropertyList& event) {
    // A step missing from this path, or an end that isn't a string, gives an empty text, so the
    // rejection is still reported as one.
    const auto* reason = path(event, {"pairingRejectedWithError", "wrappedError", "userInfo", "NSLocalizedDescription"});
    std::string text = reason && reason->string() ? *reason->string() : std::string();
    return pairingFailure(RemotePairingErrorKind::PairingRejected, 0, text);
}

QuellinkError pairVerifyFailed() { return pairingFailure(RemotePairingErrorKind::PairVerifyFailed); }

// A null sendingHost leaves the key out: pair-verify messages go without it, pair-setup messages
// carry the host name. startNew is true for the first message of an exchange and false for those
// that follow.
PlistDictionary pairingData(const Items& items, const char* kind, const std::string* sendingHost, bool startNew) {
    PlistDictionary data;
    data.set("data", base64Encode(tlv::serializeTlv8(items)));
    data.set("kind", kind);
    if (sendingHost) data.set("sendingHost", *sendingHost);
    data.set("startNewSession", startNew);
    return data;
}

// Shorter input is padded with zeros and longer input is cut, without an error. Callers therefore
// pass 32 bytes: the default HKDF length, or a device key whose size was checked before.
Key32 key32(const std::vector<std::uint8_t>& bytes) {
    Key32 key{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), key.size()), key.begin());
    return key;
}

}  // namespace

// ChaChaCipher has no default constructor, so ciphers_ must be built here from sharedKey_. Members
// are initialised in the order the class declares them, so sharedKey_ has to be declared before
// ciphers_. A successful validatePairing or pair replaces both.
RemotePairingClient::RemotePairingClient(RpPairingSocket socket, std::string hostName)
    : socket_(std::move(socket)),
      hostName_(std::move(hostName)),
      sharedKey_(32, 0),
      ciphers_(deriveMainCiphers(sharedKey_)) {}

// One key for each direction. exchangeEncrypted uses the same nonce for a request and its reply,
// which is sound only because the two are sealed with different keys.
MainCiphers RemotePairingClient::deriveMainCiphers(std::span<const std::uint8_t> keyMaterial) {
    return {ChaChaCipher(key32(hkdfSha512(keyMaterial, {}, "ClientEncrypt-main"))),
            ChaChaCipher(key32(hkdfSha512(keyMaterial, {}, "ServerEncrypt-main")))};
}

Awaitable<void> RemotePairingClient::sendPairingData(PlistDictionary data) {
    PropertyList payload = wrap("event", wrap("pairingData", std::move(data)));
    co_await socket_.sendPlain(payload, sequenceNumber_);
    // The number moves on only after the send has completed; a send that throws leaves it as it
    // was.
    ++sequenceNumber_;
}

Awaitable<PropertyList> RemotePairingClient::receivePairingData() {
    auto message = co_await socket_.recvPlain();
    const auto* event = path(message, {"event", "_0"});
    if (!event) throw QuellinkError::unexpectedResponse("missing event._0 in pairing data response");
    // Data is looked for before a rejection, and a message with neither is an error. What is
    // returned is still Base64 text, for decodeTlv to unpack.
    if (const auto* data = path(*event, {"pairingData", "_0", "data"})) co_return *data;
    if (path(*event, {"pairingRejectedWithError"})) throw rejection(*event);
    throw QuellinkError::unexpectedResponse("pairing data response contained neither data nor rejection");
}

// Tells the device that the host gives up on this pair-verify. No reply is awaited; the callers
// throw right after it.
Awaitable<void> RemotePairingClient::sendPairVerifiedFailed() {
    PropertyList payload = wrap("event", PlistDictionary{{"pairVerifyFailed", PlistDictionary()}});
    co_await socket_.sendPlain(payload, sequenceNumber_);
    ++sequenceNumber_;
}

Awaitable<PropertyList> RemotePairingClient::attemptPairVerify() {
    log::debug("Sending attemptPairVerify");
    PlistDictionary options;
    options.set("hostOptions", PlistDictionary{{"attemptPairVerify", true}});
    options.set("wireProtocolVersion", 19);
    PropertyList request = wrap("request", wrap("handshake", std::move(options)));
    co_await socket_.sendPlain(request, sequenceNumber_);
    ++sequenceNumber_;
    log::debug("Waiting for attemptPairVerify response");
    auto reply = co_await socket_.recvPlain();
    // The answer to a request sits under "_1" of the response, unlike events, whose content is
    // under "_0".
    const auto* handshake = path(reply, {"response", "_1", "handshake", "_0"});
    if (!handshake) throw QuellinkError::unexpectedResponse("missing handshake response in attemptPairVerify");
    co_return *handshake;
}

// Pair-verify in four messages: the host's ephemeral key, the device's ephemeral key with its
// sealed proof, the host's sealed proof, and the device's verdict. It needs the device key that
// pair stored in the identity; without one it tells the device of the failure and throws
// PairVerifyFailed, as for a wrong signature.
Awaitable<void> RemotePairingClient::validatePairing(const RpPairingFile& identity) {
    // A fresh key pair for each run makes the shared secret new each time, and the signatures
    // cover it, so a proof recorded from an earlier run doesn't fit.
    auto ephemeral = X25519KeyPair::generate();
    Items m1{{Type::State, {1}}, {Type::PublicKey, {ephemeral.publicKey.begin(), ephemeral.publicKey.end()}}};
    co_await sendPairingData(pairingData(m1, "verifyManualPairing", nullptr, true));
    log::debug("Waiting for response from verifyManualPairing");

    auto m2Value = co_await receivePairingData();
    auto m2 = decodeTlv(m2Value, "failed to deserialize pair-verify response bytes");
    if (hasError(m2)) {
        co_await sendPairVerifiedFailed();
        throw pairVerifyFailed();
    }
    const auto* devicePublic = first(m2, Type::PublicKey);
    if (!devicePublic) {
        log::warning("No public key in TLV data");
        throw QuellinkError::unexpectedResponse("missing public key in pair-verify TLV data");
    }
    // key32 would pad or cut a key of another length without a word, so the size must be settled
    // here.
    if (devicePublic->data.size() != 32) {
        log::warning("Device public key isn't the expected size");
        throw QuellinkError::notEnoughBytes(devicePublic->data.size(), 32);
    }
    auto deviceEphemeral = key32(devicePublic->data);
    auto shared = ephemeral.sharedSecret(deviceEphemeral);
    // createTcpListener later sends this secret as the listener's key. The ciphers for the
    // encrypted stream follow only once the device has accepted the host's proof.
    sharedKey_.assign(shared.begin(), shared.end());
    // This cipher serves the two sealed proofs of the handshake only. They share its key, so they
    // need different nonces, here from the labels PV-Msg02 and PV-Msg03.
    ChaChaCipher verifyCipher(key32(hkdfSha512(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info")));

    // The device proves it is the one paired with: its signature over its
    // ephemeral key, its identifier and ours, under the key it gave at
    // pair-setup. Without that check anyone on the network could pose as it.
    bool deviceProven = false;
    if (identity.devicePublicKey) {
        try {
            auto sealed = tlv::collectComponentData(m2, Type::EncryptedData);
            auto inner = tlv::deserializeTlv8(verifyCipher.open(labelNonce("PV-Msg02"), sealed));
            auto deviceIdentifier = tlv::collectComponentData(inner, Type::Identifier);
            auto signature = tlv::collectComponentData(inner, Type::Signature);
            // The signer's ephemeral key comes first, then its identifier, then the other side's
            // ephemeral key. The host's own signature below has the same layout with the roles
            // exchanged; any other order fails to verify.
            auto signedBytes = concat({deviceEphemeral, deviceIdentifier, ephemeral.publicKey});
            deviceProven = ed25519Verify(*identity.devicePublicKey, signedBytes, signature);
        } catch (const QuellinkError&) {
            deviceProven = false;
        }
    }
    if (!deviceProven) {
        log::warning("Device signature in pair-verify did not verify");
        co_await sendPairVerifiedFailed();
        throw pairVerifyFailed();
    }

    auto identifierBytes = bytesOf(identity.identifier);
    // Signed and sent only after the device has proven itself, so the host's identifier isn't
    // disclosed to an unknown peer.
    auto signature = identity.sign(concat({ephemeral.publicKey, identifierBytes, deviceEphemeral}));
    Items inner{{Type::Identifier, identifierBytes}, {Type::Signature, signature}};
    auto sealed = verifyCipher.seal(labelNonce("PV-Msg03"), tlv::serializeTlv8(inner));
    Items m3{{Type::State, {3}}, {Type::EncryptedData, sealed}};
    log::debug("Waiting for signbuf response");
    co_await sendPairingData(pairingData(m3, "verifyManualPairing", nullptr, false));

    auto m4Value = co_await receivePairingData();
    auto m4 = decodeTlv(m4Value, "failed to deserialize pair-verify signature response bytes");
    if (log::enabled(log::Level::debug)) log::debug("Verify TLV: " + debugText(m4));
    if (hasError(m4)) {
        log::debug("Verification failed, device reported an error. This is expected for a new pairing.");
        co_await sendPairVerifiedFailed();
        throw pairVerifyFailed();
    }
    // Reached only when the device reported no error; requests sent from now on use keys from this
    // run's secret.
    ciphers_ = deriveMainCiphers(sharedKey_);
}

// Pair-setup in six messages: start, salt and SRP public key, the host's public key and proof, the
// device's proof, then the sealed identities of host and device. SRP lets both sides show that
// they know the PIN without sending it, and its session key protects the identities. The device
// key stored at the end is what validatePairing checks later.
Awaitable<void> RemotePairingClient::pair(RpPairingFile& identity, PinSource pinSource) {
    Items m1{{Type::Method, {0x00}}, {Type::State, {1}}};
    co_await sendPairingData(pairingData(m1, "setupManualPairing", &hostName_, true));

    // The first reply takes one of two forms, so it is read directly and not through
    // receivePairingData, which would refuse a consent event.
    auto consent = co_await socket_.recvPlain();
    const auto* event = path(consent, {"event", "_0"});
    if (!event || !event->dictionary())
        throw QuellinkError::unexpectedResponse("missing event._0 in pair consent response");
    if (path(*event, {"pairingRejectedWithError"})) throw rejection(*event);
    std::optional<std::string> pin;
    PropertyList m2Value;
    // When the device asks its user for consent, no PIN is requested here: the fixed one is used,
    // and the salt and key arrive in a further message. Otherwise this reply already holds them,
    // and the PIN comes from pinSource.
    if (path(*event, {"awaitingUserConsent"})) {
        pin = fixedPairingPin;
        m2Value = co_await receivePairingData();
    } else {
        const auto* data = path(*event, {"pairingData", "_0", "data"});
        if (!data) throw QuellinkError::unexpectedResponse("missing pairing data in pair consent response");
        m2Value = *data;
    }
    auto m2 = decodeTlv(m2Value, "failed to deserialize pairing data bytes in pair consent");
    if (log::enabled(log::Level::debug)) log::debug("Received pairingData response: " + debugText(m2));
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> devicePublic;
    // A long public key arrives in several items, so its pieces are appended in order, while a
    // repeated salt replaces the one before it.
    for (const auto& item : m2) {
        if (item.tlvType == Type::Salt) salt = item.data;
        if (item.tlvType == Type::PublicKey) devicePublic.insert(devicePublic.end(), item.data.begin(), item.data.end());
        if (item.tlvType == Type::ErrorResponse) {
            log::warning("Pairing data contained error response");
            throw QuellinkError::unexpectedResponse("pairing data contained error response during pair consent");
        }
    }
    // The PIN is asked for only after the loop has ruled out an error item, so nobody is prompted
    // for a setup the device has already refused.
    if (!pin) pin = co_await pinSource();
    if (salt.empty() || devicePublic.empty()) {
        log::warning("Pairing data did not contain salt or public key");
        throw QuellinkError::unexpectedResponse("pairing data missing salt or public key");
    }

    std::vector<std::uint8_t> privateValue(32);
    secureRandom(privateValue);
    srp::SrpClient client(privateValue);
    // Only the first six characters of the PIN count: "1234567" is used as "123456", and a shorter
    // one is used as it stands. A false result means the device's public value was unacceptable,
    // and the setup stops before a proof is sent.
    if (!client.process("Pair-Setup", pin->substr(0, 6), salt, devicePublic)) {
        log::warning("SRP verifier creation failed: the device's public value is invalid");
        throw pairingFailure(RemotePairingErrorKind::SrpAuthFailed);
    }
    Items m3{{Type::State, {3}}};
    appendSplit(m3, Type::PublicKey, client.publicValue());
    m3.push_back({Type::Proof, client.clientProof()});
    co_await sendPairingData(pairingData(m3, "setupManualPairing", &hostName_, false));

    auto m4Value = co_await receivePairingData();
    auto m4 = decodeTlv(m4Value, "failed to deserialize SRP proof response bytes");
    if (log::enabled(log::Level::debug)) log::debug("Proof response: " + debugText(m4));
    const auto* proof = first(m4, Type::Proof);
    if (!proof) {
        log::warning("Proof response did not contain server proof");
        throw QuellinkError::unexpectedResponse("missing server proof in SRP response");
    }
    // The device's proof shows that it derived the same session key, hence that it knows the PIN.
    // This must hold before the host's identity is sent. With the wrong PIN the two sides hold
    // different keys.
    if (proof->data.size() != 64 || !constantTimeEqual(proof->data, client.expectedServerProof())) {
        log::warning(fmt::format("Server auth failed: server proof of {} bytes does not match", proof->data.size()));
        throw pairingFailure(RemotePairingErrorKind::SrpAuthFailed);
    }

    const auto& sessionKey = client.sessionKey();
    ChaChaCipher setupCipher(key32(hkdfSha512(sessionKey, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info")));
    sharedKey_ = sessionKey;
    // New signing keys must exist before publicKeyBytes and sign are called below, or the device
    // would be given the old ones. The caller's identity is changed from here on, even when a
    // later step throws.
    identity.recreateSigningKeys();
    ciphers_ = deriveMainCiphers(sessionKey);
    auto material = hkdfSha512(sessionKey, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    auto identifierBytes = bytesOf(identity.identifier);
    auto newPublic = identity.publicKeyBytes();
    // The signed bytes begin with material derived from the session key, which ties the host's
    // long-term key to this very setup. The device derives the same material, so the salt and info
    // texts and the order of the parts must match on both sides.
    auto signature = identity.sign(concat({material, identifierBytes, newPublic}));

    PlistDictionary info;
    info.set("altIRK", PropertyList::Data(std::begin(hostAltIrk), std::end(hostAltIrk)));
    info.set("btAddr", "11:22:33:44:55:66");
    info.set("mac", PropertyList::Data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    info.set("remotepairing_serial_number", "AAAAAAAAAAAA");
    info.set("accountID", identity.identifier);
    info.set("model", "computer-model");
    info.set("name", hostName_);
    Items inner{{Type::Identifier, identifierBytes},
                {Type::PublicKey, {newPublic.begin(), newPublic.end()}},
                {Type::Signature, signature}};
    // The encoded dictionary may be too long for a single TLV8 item, so it is cut into several
    // Info items that stay next to each other.
    auto infoItems = responder::chunkTlv(Type::Info, opack::plistToOpack(PropertyList(std::move(info))));
    inner.insert(inner.end(), infoItems.begin(), infoItems.end());
    std::vector<std::uint8_t> sealed;
    try {
        sealed = setupCipher.seal(labelNonce("PS-Msg05"), tlv::serializeTlv8(inner));
    } catch (const QuellinkError& e) {
        log::warning(std::string("Chacha encryption failed: ") + e.what());
        throw;
    }
    log::debug(fmt::format("ciphertext len: {}", sealed.size()));
    Items m5;
    // The sealed data is split just like the SRP public key; the State item goes after all its
    // pieces so that they aren't separated.
    appendSplit(m5, Type::EncryptedData, sealed);
    m5.push_back({Type::State, {5}});
    log::debug("Sending encrypted data");
    co_await sendPairingData(pairingData(m5, "setupManualPairing", &hostName_, false));

    log::debug("Waiting for encrypted data");
    auto m6Value = co_await receivePairingData();
    Items m6;
    // The catch only adds a log line for an undecodable reply; the error itself goes on to the
    // caller.
    try {
        m6 = decodeTlv(m6Value, "failed to deserialize pair record response bytes");
    } catch (const QuellinkError& e) {
        if (e.kind() == QuellinkError::Kind::UnexpectedResponse) log::warning("Pairing data response was not deserializable");
        throw;
    }
    auto encrypted = tlv::collectComponentData(m6, Type::EncryptedData);
    // Checked before opening, since an error reply needn't carry sealed data, and opening an empty
    // input would report a cipher failure instead of the device's refusal.
    if (hasError(m6)) {
        log::warning("TLV contained error response");
        throw QuellinkError::unexpectedResponse("TLV error response in pair record save");
    }
    // The same key as for the host's message, so the nonce label must differ: PS-Msg05 going out,
    // PS-Msg06 coming in.
    auto deviceItems = tlv::deserializeTlv8(setupCipher.open(labelNonce("PS-Msg06"), encrypted));
    if (log::enabled(log::Level::debug)) log::debug("Decrypted plaintext TLV: " + debugText(deviceItems));
    auto peer = peerDevice::parsePeerDeviceFromTlv(deviceItems);
    // The device's long-term key, with which later pair-verifies check it.
    auto deviceKey = tlv::collectComponentData(deviceItems, Type::PublicKey);
    if (deviceKey.size() != 32)
        throw QuellinkError::unexpectedResponse("missing device public key in pair record response");
    // Written only after the reply has been opened, parsed and checked, so a setup that fails
    // earlier doesn't leave a half-filled device record in the identity.
    identity.altIrk = peer.altIrk;
    identity.devicePublicKey = deviceKey;
    peerDevice_ = std::move(peer);
}

// One request, one reply, both under the current streamCounter_. The exchanges must run one after
// another: a second call started while the first awaits its reply would take the same nonce.
Awaitable<PropertyList> RemotePairingClient::exchangeEncrypted(const PropertyList& request) {
    auto plaintext = rppairing::orderedJsonText(request);
    auto nonce = counterNonce(streamCounter_);
    auto sealed = ciphers_.client.seal(nonce, bytesOf(plaintext));
    co_await socket_.sendEncrypted(sealed, sequenceNumber_);
    ++sequenceNumber_;
    auto reply = co_await socket_.recvPlain();
    const auto* text = path(reply, {"message", "streamEncrypted", "_0"});
    auto bytes = text && text->string() ? base64Decode(*text->string()) : std::nullopt;
    if (!bytes) throw QuellinkError::unexpectedResponse("missing encrypted data in streamEncrypted response");
    auto opened = ciphers_.server.open(nonce, *bytes);
    // Advanced once the reply has been opened but before it is parsed, so a reply that isn't in
    // the expected form still uses up its nonce.
    ++streamCounter_;
    auto value = rppairing::parseOrderedJson(
        std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
    const auto* response = path(value, {"response", "_1"});
    if (!response) throw QuellinkError::unexpectedResponse("missing response._1 in encrypted response");
    co_return *response;
}

// Asks the device for a TCP listener keyed with sharedKey_ and returns its port. It needs a
// completed validatePairing or pair, as both the key it sends and the ciphers that carry it come
// from there.
Awaitable<std::uint64_t> RemotePairingClient::createTcpListener() {
    PlistDictionary listener;
    listener.set("key", base64Encode(sharedKey_));
    listener.set("transportProtocolType", "tcp");
    PropertyList request = wrap("request", PlistDictionary{{"createListener", std::move(listener)}});
    auto reply = co_await exchangeEncrypted(request);
    if (log::enabled(log::Level::debug)) log::debug("createListener response: " + readableText(reply));
    const auto* port = path(reply, {"createListener", "port"});
    // A port that is absent, not an integer or negative is refused, as the result is unsigned.
    if (!port || !port->integer() || port->integer()->isNegative())
        throw QuellinkError::unexpectedResponse("missing createListener.port in response: " + readableText(reply));
    co_return port->integer()->bits();
}

RemotePairingClient RemotePairingLockdownService::intoClient(OwnedStream stream, std::string hostName) {
    // An empty stream is refused here, before a socket is built around it; on success the client
    // takes over the stream.
    if (!stream) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    return RemotePairingClient(RpPairingSocket(std::move(stream), "host"), std::move(hostName));
}

RemotePairingClient RemotePairingLockdownService::intoClient(Quellink connection, std::string hostName) {
    // The connection gives up its socket and is consumed. Going through the other overload applies
    // the same check for an empty stream.
    return intoClient(std::move(connection).getSocket(), std::move(hostName));
}

}  // namespace tolvane::quellink::remotepairing
