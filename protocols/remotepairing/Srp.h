#pragma once
// SRP-6a as pair-setup runs it: the 3072-bit group of RFC 5054 (g = 5),
// SHA-512 as the hash, k = H(N | PAD(g)), u = H(PAD(A) | PAD(B)),
// x = H(salt | H(user ":" password)), the session key K = H(S), the client
// proof M1 = H(H(N) xor H(g) | H(user) | salt | A | B | K) of RFC 2945 and
// the server proof M2 = H(A | M1 | K). Numbers travel big-endian without
// leading zero bytes. The client is the host's; the server the virtual
// iPhone's.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::quellink::remotepairing::srp {

using Bytes = std::vector<std::uint8_t>;

class SrpClient {
public:
    // `privateValue` is a (32-byte) big-endian random number a.
    SrpClient(std::span<const std::uint8_t> privateValue);
    ~SrpClient();
    SrpClient(SrpClient&&) noexcept;
    SrpClient& operator=(SrpClient&&) noexcept;

    // A = g^a mod N.
    const Bytes& publicValue() const;
    // Computes K and the two proofs from the server's salt and B; false when
    // B is no valid value (B mod N is 0) or u is 0.
    bool process(const std::string& user, const std::string& password, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> serverPublic);
    // After process(): the client proof M1, the server proof expected, and K (64 bytes each).
    const Bytes& clientProof() const;
    const Bytes& expectedServerProof() const;
    const Bytes& sessionKey() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class SrpServer {
public:
    // The verifier v = g^x for the user, password and salt; `privateValue` is b.
    SrpServer(const std::string& user, const std::string& password, std::span<const std::uint8_t> salt,
              std::span<const std::uint8_t> privateValue);
    ~SrpServer();

    // B = k*v + g^b mod N.
    const Bytes& publicValue() const;
    // Checks the client's A and proof; the server proof M2 when they hold.
    std::optional<Bytes> verify(std::span<const std::uint8_t> clientPublic, std::span<const std::uint8_t> clientProof);
    // After a successful verify(): K.
    const Bytes& sessionKey() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::quellink::remotepairing::srp
