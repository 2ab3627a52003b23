#pragma once
// The record layer of the remote-pairing tunnel's TLS 1.2 with a pre-shared
// key (plain PSK key exchange, no extensions, no compression, no
// resumption): record and handshake-message framing, the PRF and key
// schedule, and the CBC protection of single records (MAC, then encrypt,
// with a fresh explicit IV per record). Only the client side is needed: the
// bridge sends with the client write keys and opens with the server's.
//
// Everything here is a pure function of its inputs except that protecting a
// record draws a fresh random IV. Key material never reaches the log.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::quellink::remotepairing::tlsPsk {

using ByteView = std::span<const std::uint8_t>;
using ByteString = std::vector<std::uint8_t>;

namespace contentType {
inline constexpr std::uint8_t changeCipherSpec = 20;
inline constexpr std::uint8_t alert = 21;
inline constexpr std::uint8_t handshake = 22;
inline constexpr std::uint8_t applicationData = 23;
}  // namespace contentType

namespace handshakeType {
inline constexpr std::uint8_t clientHello = 1;
inline constexpr std::uint8_t serverHello = 2;
inline constexpr std::uint8_t serverHelloDone = 14;
inline constexpr std::uint8_t clientKeyExchange = 16;
inline constexpr std::uint8_t finished = 20;
}  // namespace handshakeType

// The largest plaintext one record carries.
inline constexpr std::size_t maxPlaintext = 16384;
// The largest fragment accepted from the peer: a plaintext's worth plus the
// room RFC 5246 allows for IV, MAC and padding. Longer records are refused
// before their fragment is read.
inline constexpr std::size_t maxFragment = maxPlaintext + 2048;

enum class CipherSuite {
    Aes128CbcSha,     // 0x008C TLS_PSK_WITH_AES_128_CBC_SHA
    Aes256CbcSha384,  // 0x00AF TLS_PSK_WITH_AES_256_CBC_SHA384
};

// The suite's two wire bytes as one number (0x008C, 0x00AF).
std::uint16_t wireValue(CipherSuite suite) noexcept;
// Its debug form: the variant's name.
const char* suiteName(CipherSuite suite) noexcept;
// 20 or 48.
std::size_t macLength(CipherSuite suite) noexcept;
// 16 or 32.
std::size_t keyLength(CipherSuite suite) noexcept;

// The keys of one connection. Its debug form leaves the key bytes out.
struct KeyBlock {
    ByteString clientWriteMacKey;
    ByteString serverWriteMacKey;
    ByteString clientWriteKey;
    ByteString serverWriteKey;
    CipherSuite suite = CipherSuite::Aes128CbcSha;
};

// Content type, 03 03, the 16-bit length, the fragment (at most 65535 bytes).
ByteString makeRecord(std::uint8_t type, ByteView fragment);
// Message type, the 24-bit body length, the body.
ByteString makeHandshake(std::uint8_t type, ByteView body);

struct HandshakeMessage {
    std::uint8_t type = 0;
    ByteString bytes;  // the whole message, its 4-byte header included
    bool operator==(const HandshakeMessage&) const = default;
};
// The whole messages of a handshake record's fragment, in order; a message
// that runs past the end, and whatever follows it, is left out.
std::vector<HandshakeMessage> parseHandshakeMessages(ByteView fragment);

// HMAC-SHA-384 for Aes256CbcSha384, HMAC-SHA-256 for Aes128CbcSha: the PRF's hash.
ByteString hmacCompute(ByteView key, ByteView data, CipherSuite suite);
// TLS 1.2's P_hash over `label` followed by `seed`, cut to `length` bytes.
ByteString prf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite);
// RFC 4279's premaster secret: N, N zero bytes, N, the key (N its length, 16-bit).
ByteString premasterSecret(ByteView psk);
// 48 bytes.
ByteString deriveMasterSecret(ByteView psk, ByteView clientRandom, ByteView serverRandom, CipherSuite suite);
KeyBlock deriveKeyBlock(ByteView masterSecret, ByteView clientRandom, ByteView serverRandom, CipherSuite suite);
// 12 bytes; `label` is "client finished" or "server finished".
ByteString finishedVerifyData(ByteView masterSecret, std::string_view label, ByteView transcript, CipherSuite suite);
// The record MAC: HMAC-SHA-1 or HMAC-SHA-384 over sequence number, type,
// 03 03, length and data.
ByteString computeMac(ByteView macKey, std::uint64_t sequence, std::uint8_t type, ByteView data, CipherSuite suite);

// A protected fragment under the client write keys: IV, then the AES-CBC
// encryption of plaintext, MAC and padding.
ByteString encryptRecord(const KeyBlock& keys, std::uint64_t sequence, std::uint8_t type, ByteView plaintext);
// The plaintext of a protected fragment, under the server write keys when
// `serverKeys` (always, in this system) or the client's. Fails with
// QuellinkError InternalError: "TLS record too short", "CBC decrypt: Unpad
// Error", "Empty decrypted data", "Decrypted content too short for MAC",
// "TLS MAC verification failed".
ByteString decryptRecord(const KeyBlock& keys, bool serverKeys, std::uint64_t sequence, std::uint8_t type,
                         ByteView fragment);

}  // namespace tolvane::quellink::remotepairing::tlsPsk
