#include "TlsPskRecords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing::tlsPsk {

namespace {

constexpr std::size_t ivLength = 16;
constexpr std::size_t blockLength = 16;

const EVP_MD* prfHash(CipherSuite suite) {
    return suite == CipherSuite::Aes256CbcSha384 ? EVP_sha384() : EVP_sha256();
}

const EVP_MD* recordMacHash(CipherSuite suite) {
    return suite == CipherSuite::Aes256CbcSha384 ? EVP_sha384() : EVP_sha1();
}

const EVP_CIPHER* recordCipher(CipherSuite suite) {
    return suite == CipherSuite::Aes256CbcSha384 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
}

ByteString hmacWith(const EVP_MD* md, ByteView key, ByteView data) {
    ByteString out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // HMAC() takes a null key pointer for an empty key only with a zero length.
    static const std::uint8_t none = 0;
    if (!HMAC(md, key.empty() ? &none : key.data(), int(key.size()), data.data(), data.size(), out.data(), &length))
        throw std::runtime_error("HMAC failed");
    out.resize(length);
    return out;
}

QuellinkError recordError(std::string text) { return QuellinkError(QuellinkError::Kind::InternalError, std::move(text)); }

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-CBC over whole blocks, with no padding added or removed.
ByteString cbc(bool encrypt, CipherSuite suite, ByteView key, ByteView iv, ByteView input) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    ByteString out(input.size() + blockLength);
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), recordCipher(suite), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, input.data(), int(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1)
        throw recordError("AES-CBC failed");
    out.resize(std::size_t(written + last));
    return out;
}

void appendBigEndian(ByteString& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

}  // namespace

std::uint16_t wireValue(CipherSuite suite) noexcept {
    return suite == CipherSuite::Aes256CbcSha384 ? 0x00AF : 0x008C;
}

const char* suiteName(CipherSuite suite) noexcept {
    return suite == CipherSuite::Aes256CbcSha384 ? "Aes256CbcSha384" : "Aes128CbcSha";
}

std::size_t macLength(CipherSuite suite) noexcept { return suite == CipherSuite::Aes256CbcSha384 ? 48 : 20; }

std::size_t keyLength(CipherSuite suite) noexcept { return suite == CipherSuite::Aes256CbcSha384 ? 32 : 16; }

ByteString makeRecord(std::uint8_t type, ByteView fragment) {
    if (fragment.size() > 0xFFFF) throw std::length_error("TLS record fragment longer than 65535 bytes");
    ByteString record;
    record.reserve(5 + fragment.size());
    record.push_back(type);
    record.push_back(0x03);
    record.push_back(0x03);
    appendBigEndian(record, fragment.size(), 2);
    record.insert(record.end(), fragment.begin(), fragment.end());
    return record;
}

ByteString makeHandshake(std::uint8_t type, ByteView body) {
    if (body.size() >= (std::size_t(1) << 24)) throw std::length_error("handshake body of 2^24 bytes or more");
    ByteString message;
    message.reserve(4 + body.size());
    message.push_back(type);
    appendBigEndian(message, body.size(), 3);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

std::vector<HandshakeMessage> parseHandshakeMessages(ByteView fragment) {
    std::vector<HandshakeMessage> messages;
    std::size_t offset = 0;
    while (fragment.size() - offset >= 4) {
        const std::size_t length =
            std::size_t(fragment[offset + 1]) << 16 | std::size_t(fragment[offset + 2]) << 8 | fragment[offset + 3];
        if (length > fragment.size() - offset - 4) break;
        const auto whole = fragment.subspan(offset, 4 + length);
        messages.push_back({fragment[offset], ByteString(whole.begin(), whole.end())});
        offset += 4 + length;
    }
    return messages;
}

ByteString hmacCompute(ByteView key, ByteView data, CipherSuite suite) { return hmacWith(prfHash(suite), key, data); }

ByteString prf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite) {
    ByteString labelled(label.begin(), label.end());
    labelled.insert(labelled.end(), seed.begin(), seed.end());
    ByteString out;
    out.reserve(length + EVP_MAX_MD_SIZE);
    ByteString a = hmacCompute(secret, labelled, suite);  // A(1)
    while (out.size() < length) {
        ByteString input = a;
        input.insert(input.end(), labelled.begin(), labelled.end());
        const auto chunk = hmacCompute(secret, input, suite);
        out.insert(out.end(), chunk.begin(), chunk.end());
        a = hmacCompute(secret, a, suite);
    }
    out.resize(length);
    return out;
}

ByteString premasterSecret(ByteView psk) {
    ByteString premaster;
    premaster.reserve(4 + 2 * psk.size());
    appendBigEndian(premaster, psk.size(), 2);
    premaster.insert(premaster.end(), psk.size(), 0);
    appendBigEndian(premaster, psk.size(), 2);
    premaster.insert(premaster.end(), psk.begin(), psk.end());
    return premaster;
}

ByteString deriveMasterSecret(ByteView psk, ByteView clientRandom, ByteView serverRandom, CipherSuite suite) {
    ByteString seed(clientRandom.begin(), clientRandom.end());
    seed.insert(seed.end(), serverRandom.begin(), serverRandom.end());
    auto premaster = premasterSecret(psk);
    auto master = prf(premaster, "master secret", seed, 48, suite);
    OPENSSL_cleanse(premaster.data(), premaster.size());
    return master;
}

KeyBlock deriveKeyBlock(ByteView masterSecret, ByteView clientRandom, ByteView serverRandom, CipherSuite suite) {
    ByteString seed(serverRandom.begin(), serverRandom.end());
    seed.insert(seed.end(), clientRandom.begin(), clientRandom.end());
    const std::size_t m = macLength(suite);
    const std::size_t k = keyLength(suite);
    auto block = prf(masterSecret, "key expansion", seed, 2 * m + 2 * k, suite);
    KeyBlock keys;
    keys.suite = suite;
    auto at = block.begin();
    keys.clientWriteMacKey.assign(at, at + m);
    at += m;
    keys.serverWriteMacKey.assign(at, at + m);
    at += m;
    keys.clientWriteKey.assign(at, at + k);
    at += k;
    keys.serverWriteKey.assign(at, at + k);
    OPENSSL_cleanse(block.data(), block.size());
    return keys;
}

ByteString finishedVerifyData(ByteView masterSecret, std::string_view label, ByteView transcript, CipherSuite suite) {
    ByteString digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(transcript.data(), transcript.size(), digest.data(), &length, prfHash(suite), nullptr) != 1)
        throw recordError("transcript digest failed");
    digest.resize(length);
    return prf(masterSecret, label, digest, 12, suite);
}

ByteString computeMac(ByteView macKey, std::uint64_t sequence, std::uint8_t type, ByteView data, CipherSuite suite) {
    ByteString input;
    input.reserve(13 + data.size());
    appendBigEndian(input, sequence, 8);
    input.push_back(type);
    input.push_back(0x03);
    input.push_back(0x03);
    appendBigEndian(input, data.size(), 2);
    input.insert(input.end(), data.begin(), data.end());
    return hmacWith(recordMacHash(suite), macKey, input);
}

ByteString encryptRecord(const KeyBlock& keys, std::uint64_t sequence, std::uint8_t type, ByteView plaintext) {
    const auto mac = computeMac(keys.clientWriteMacKey, sequence, type, plaintext, keys.suite);
    ByteString data;
    const std::size_t unpadded = plaintext.size() + mac.size();
    const std::size_t padding = blockLength - unpadded % blockLength;  // 1 to 16
    data.reserve(unpadded + padding);
    data.insert(data.end(), plaintext.begin(), plaintext.end());
    data.insert(data.end(), mac.begin(), mac.end());
    data.insert(data.end(), padding, std::uint8_t(padding - 1));
    ByteString fragment(ivLength);
    if (RAND_bytes(fragment.data(), int(ivLength)) != 1) throw recordError("no random bytes for a record IV");
    const auto ciphertext = cbc(true, keys.suite, keys.clientWriteKey, ByteView(fragment.data(), ivLength), data);
    fragment.insert(fragment.end(), ciphertext.begin(), ciphertext.end());
    return fragment;
}

ByteString decryptRecord(const KeyBlock& keys, bool serverKeys, std::uint64_t sequence, std::uint8_t type,
                         ByteView fragment) {
    if (fragment.size() < ivLength) throw recordError("TLS record too short");
    const auto iv = fragment.first(ivLength);
    const auto ciphertext = fragment.subspan(ivLength);
    if (ciphertext.size() % blockLength != 0) throw recordError("CBC decrypt: Unpad Error");
    if (ciphertext.empty()) throw recordError("Empty decrypted data");
    const auto& key = serverKeys ? keys.serverWriteKey : keys.clientWriteKey;
    const auto& macKey = serverKeys ? keys.serverWriteMacKey : keys.clientWriteMacKey;
    auto decrypted = cbc(false, keys.suite, key, iv, ciphertext);
    const std::size_t padding = decrypted.back();
    const std::size_t t = macLength(keys.suite);
    if (padding + 1 + t > decrypted.size()) throw recordError("Decrypted content too short for MAC");
    const std::size_t contentLength = decrypted.size() - padding - 1 - t;
    const ByteView content(decrypted.data(), contentLength);
    const ByteView received(decrypted.data() + contentLength, t);
    // Padding and MAC are both checked before either verdict, and failures of
    // the two read alike.
    bool paddingGood = true;
    for (std::size_t i = contentLength + t; i < decrypted.size(); ++i) paddingGood &= decrypted[i] == padding;
    const auto expected = computeMac(macKey, sequence, type, content, keys.suite);
    const bool macGood = CRYPTO_memcmp(expected.data(), received.data(), t) == 0;
    if (!paddingGood || !macGood) throw recordError("TLS MAC verification failed");
    decrypted.resize(contentLength);
    return decrypted;
}

}  // namespace tolvane::quellink::remotepairing::tlsPsk
