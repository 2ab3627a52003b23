#pragma once
// The host's long-term remote-pairing identity for one device: an Ed25519
// key pair, an identifier text, the identity-resolving key the device gave
// at pair-setup, and the device's own Ed25519 public key, with which
// pair-verify checks that the device is the one paired with. Its file form
// (".rppairing") is a property list; it holds the private key in the clear,
// so the file's protection is its mode (see the bridge's store).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::quellink::remotepairing {

class RpPairingFile {
public:
    // A new identity for the host name: fresh keys, the name's version-3
    // UUID (DNS namespace) as identifier, no device keys.
    static RpPairingFile generate(const std::string& hostName);
    // Either property-list form; throws QuellinkError Plist naming the field at fault.
    static RpPairingFile fromBytes(std::span<const std::uint8_t> bytes);
    // The XML property list: public_key, private_key, identifier, then
    // alt_irk and device_public_key when present.
    std::vector<std::uint8_t> toBytes() const;

    // New key pair; forgets the device's keys. The identifier stays.
    void recreateSigningKeys();

    std::array<std::uint8_t, 32> publicKeyBytes() const { return publicKey_; }
    std::array<std::uint8_t, 32> privateKeyBytes() const { return seed_; }
    // A 64-byte Ed25519 signature of `message` with the identity's key.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

    std::string identifier;
    std::optional<std::vector<std::uint8_t>> altIrk;
    // The device's Ed25519 public key (32 bytes), learnt at pair-setup.
    std::optional<std::vector<std::uint8_t>> devicePublicKey;

    // Shows the public key, the identifier and the device keys, never the private key.
    std::string debugText() const;

private:
    RpPairingFile() = default;
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> publicKey_{};
};

}  // namespace tolvane::quellink::remotepairing
