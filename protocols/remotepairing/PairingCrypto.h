#pragma once
// The primitives remote pairing is made of, over OpenSSL: HKDF-SHA512,
// ChaCha20-Poly1305, X25519 and Ed25519. The host's client and the virtual
// iPhone's responder share them.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::quellink {
class QuellinkError;
enum class RemotePairingErrorKind;
}

namespace tolvane::quellink::remotepairing {

// The library error of kind RemotePairing holding `kind` (with the TLV type
// of UnknownTlv, the text of PairingRejected).
QuellinkError pairingFailure(RemotePairingErrorKind kind, std::uint8_t tlvType = 0, std::string text = {});

using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;

// HKDF with SHA-512: `length` bytes from the key material, salt (empty: none) and info.
std::vector<std::uint8_t> hkdfSha512(std::span<const std::uint8_t> keyMaterial, std::string_view salt,
                                     std::string_view info, std::size_t length = 32);

// Four zero bytes and an 8-character label ("PV-Msg03").
Nonce12 labelNonce(std::string_view label);
// A counter as 8 bytes little-endian and four zero bytes.
Nonce12 counterNonce(std::uint64_t counter);

// One ChaCha20-Poly1305 key, no associated data.
class ChaChaCipher {
public:
    explicit ChaChaCipher(const Key32& key) : key_(key) {}
    // The ciphertext with its 16-byte tag appended.
    std::vector<std::uint8_t> seal(const Nonce12& nonce, std::span<const std::uint8_t> plaintext) const;
    // Throws QuellinkError RemotePairing(ChachaEncryption) when the tag
    // doesn't match or the input is shorter than one.
    std::vector<std::uint8_t> open(const Nonce12& nonce, std::span<const std::uint8_t> ciphertext) const;
    const Key32& key() const { return key_; }

private:
    Key32 key_;
};

// Bytes of the system's secure random source.
void secureRandom(std::span<std::uint8_t> out);

struct X25519KeyPair {
    Key32 privateKey;
    Key32 publicKey;
    static X25519KeyPair generate();
    // The shared secret with a peer's 32-byte public key; throws
    // RemotePairing(PairVerifyFailed) for a key that gives none (a low-order point).
    Key32 sharedSecret(const Key32& peerPublicKey) const;
};

// The Ed25519 public key of a 32-byte seed.
Key32 ed25519PublicKey(const Key32& seed);
std::vector<std::uint8_t> ed25519Sign(const Key32& seed, std::span<const std::uint8_t> message);
// False for a wrong signature, a key that is no curve point, or sizes that are off.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);
// Whether 32 bytes decode as an Ed25519 public key.
bool ed25519IsPoint(std::span<const std::uint8_t> publicKey);

// Compares in time that doesn't depend on where they differ.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace tolvane::quellink::remotepairing
