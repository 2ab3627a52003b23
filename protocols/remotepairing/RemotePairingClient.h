#pragma once
// The host's side of remote pairing over an RPPairing socket: the handshake
// (attemptPairVerify), pair-verify (validatePairing: X25519 agreement, the
// host's Ed25519 signature, and the device's signature checked against the
// key it gave at pair-setup), and pair-setup (pair: SRP-6a with the PIN,
// then both long-term identities exchanged under encryption). Both end by
// deriving the two main ciphers that protect the control stream of the
// bridge's own tunnel.
//
// One task drives a client, one operation at a time; nothing here has a
// time limit of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/remotepairing/PairingCrypto.h"
#include "protocols/remotepairing/PeerDevice.h"
#include "protocols/remotepairing/RpPairingFile.h"
#include "protocols/remotepairing/RpPairingSocket.h"

namespace tolvane::quellink::remotepairing {

// The PIN pair-setup authenticates with, and the one the bridge's PIN source gives.
inline constexpr const char* fixedPairingPin = "582913";

struct MainCiphers {
    ChaChaCipher client;  // host to device
    ChaChaCipher server;  // device to host
};

class RemotePairingClient {
public:
    // An asynchronous source of the PIN; only its first six characters count.
    using PinSource = std::function<Awaitable<std::string>()>;

    // Shared key of 32 zero bytes, main ciphers derived from it, counters at 0.
    RemotePairingClient(RpPairingSocket socket, std::string hostName);

    // HKDF-SHA512 without salt: "ClientEncrypt-main" and "ServerEncrypt-main".
    static MainCiphers deriveMainCiphers(std::span<const std::uint8_t> keyMaterial);

    // The handshake; the device's reply at "response"."_1"."handshake"."_0".
    Awaitable<PropertyList> attemptPairVerify();
    // Pair-verify with the identity. Fails with RemotePairing(PairVerifyFailed)
    // when the device refuses the identity or doesn't prove it holds the key
    // it gave at pair-setup (the identity has no such key, or the signature
    // doesn't verify).
    Awaitable<void> validatePairing(const RpPairingFile& identity);
    // Pair-setup; on success the identity has new keys, the device's altIRK
    // and public key.
    Awaitable<void> pair(RpPairingFile& identity, PinSource pin);

    // The tunnel listener request of the bridge's own tunnel (encrypted):
    // "createListener"."port" of the reply.
    Awaitable<std::uint64_t> createTcpListener();
    // One encrypted request and its reply: the request's ordered compact JSON
    // sealed with the client cipher under the stream counter's nonce, the
    // reply's "streamEncrypted" opened with the server cipher under the same
    // nonce, then the counter rises. The whole decrypted reply.
    Awaitable<PropertyList> exchangeEncrypted(const PropertyList& request);

    // The steps of the exchanges.
    Awaitable<void> sendPairingData(PlistDictionary pairingData);
    Awaitable<PropertyList> receivePairingData();
    Awaitable<void> sendPairVerifiedFailed();

    const std::string& hostName() const { return hostName_; }
    const std::vector<std::uint8_t>& sharedKey() const { return sharedKey_; }
    const std::optional<PeerDevice>& peerDevice() const { return peerDevice_; }
    std::uint64_t sequenceNumber() const { return sequenceNumber_; }
    std::uint64_t streamCounter() const { return streamCounter_; }
    const MainCiphers& mainCiphers() const { return ciphers_; }
    RpPairingSocket& socket() { return socket_; }

private:
    RpPairingSocket socket_;
    std::string hostName_;
    std::vector<std::uint8_t> sharedKey_;
    std::optional<PeerDevice> peerDevice_;
    std::uint64_t sequenceNumber_ = 0;
    std::uint64_t streamCounter_ = 0;
    MainCiphers ciphers_;
};

// The device's remote-pairing service on USB, reached through lockdown.
struct RemotePairingLockdownService {
    static constexpr const char* serviceName = "com.apple.dt.remotepairingdeviced.lockdown";
    // A client over the connected service stream with the sender "host";
    // throws NoEstablishedConnection for an empty stream.
    static RemotePairingClient intoClient(OwnedStream stream, std::string hostName);
    // The same over the started service's connection (its label and texts dropped).
    static RemotePairingClient intoClient(Quellink connection, std::string hostName);
};

}  // namespace tolvane::quellink::remotepairing
