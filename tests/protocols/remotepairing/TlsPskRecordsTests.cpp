// The TLS-PSK record layer: framing, the key schedule checked against
// OpenSSL's own TLS 1.2 PRF, and the protection of single records.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/TlsPskRecords.h"

namespace tolvane::quellink::remotepairing::tlsPsk {
namespace {

using testing::hexBytes;

ByteString countingBytes(std::size_t length, std::uint8_t start) {
    ByteString bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = std::uint8_t(start + i);
    return bytes;
}

// OpenSSL's TLS 1.2 PRF: the independent reference for the key schedule.
ByteString opensslPrf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    std::string digest = suite == CipherSuite::Aes256CbcSha384 ? "SHA384" : "SHA256";
    std::string labelText(label);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelText.data(), labelText.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<std::uint8_t*>(seed.data()), seed.size()),
        OSSL_PARAM_construct_end(),
    };
    ByteString out(length);
    EXPECT_EQ(EVP_KDF_derive(context.get(), out.data(), out.size(), params), 1);
    return out;
}

ByteString concat(ByteView a, ByteView b) {
    ByteString joined(a.begin(), a.end());
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

ByteString sha(ByteView data, CipherSuite suite) {
    ByteString digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length,
               suite == CipherSuite::Aes256CbcSha384 ? EVP_sha384() : EVP_sha256(), nullptr);
    digest.resize(length);
    return digest;
}

// AES-CBC without padding, for fragments the record layer would never make.
ByteString rawCbcEncrypt(const KeyBlock& keys, ByteView iv, ByteView data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const EVP_CIPHER* cipher = keys.suite == CipherSuite::Aes256CbcSha384 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    ByteString out(data.size() + 16);
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(context.get(), cipher, nullptr, keys.clientWriteKey.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), int(data.size()));
    EVP_EncryptFinal_ex(context.get(), out.data() + written, &last);
    out.resize(std::size_t(written + last));
    return concat(iv, out);
}

KeyBlock keysFor(CipherSuite suite) {
    const auto psk = countingBytes(32, 1);
    const auto clientRandom = countingBytes(32, 0x40);
    const auto serverRandom = countingBytes(32, 0x80);
    return deriveKeyBlock(deriveMasterSecret(psk, clientRandom, serverRandom, suite), clientRandom, serverRandom, suite);
}

std::string failureOf(const KeyBlock& keys, bool serverKeys, std::uint64_t sequence, std::uint8_t type,
                      const ByteString& fragment) {
    try {
        decryptRecord(keys, serverKeys, sequence, type, fragment);
    } catch (const QuellinkError& error) {
        EXPECT_EQ(error.kind(), QuellinkError::Kind::InternalError);
        return error.text();
    }
    return "opened";
}

TEST(TlsPskFraming, RecordsAndHandshakeMessagesHaveTheirHeaders) {
    EXPECT_EQ(makeRecord(20, hexBytes("01")), hexBytes("14 03 03 00 01 01"));
    EXPECT_EQ(makeHandshake(20, countingBytes(12, 0)), concat(hexBytes("14 00 00 0C"), countingBytes(12, 0)));
    EXPECT_EQ(makeRecord(23, {}), hexBytes("17 03 03 00 00"));
}

TEST(TlsPskFraming, HandshakeMessagesSplitUntilOneRunsPastTheEnd) {
    const auto hello = hexBytes("02 00 00 03 AA BB CC");
    const auto done = hexBytes("0E 00 00 00");
    struct Case {
        const char* name;
        ByteString fragment;
        std::vector<HandshakeMessage> expected;
    };
    const Case cases[] = {
        {"hello and done", concat(hello, done), {{2, hello}, {14, done}}},
        {"second claims too much", concat(hello, hexBytes("0B 00 01 00 01 02")), {{2, hello}}},
        {"trailing bytes", concat(done, hexBytes("01 02 03")), {{14, done}}},
        {"fewer than four bytes", hexBytes("0E 00 00"), {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHandshakeMessages(c.fragment), c.expected) << c.name;
}

TEST(TlsPskKeys, PremasterSecretFollowsThePskRules) {
    const auto psk = countingBytes(32, 1);
    const auto premaster = premasterSecret(psk);
    ASSERT_EQ(premaster.size(), 68u);
    EXPECT_EQ(ByteString(premaster.begin(), premaster.begin() + 2), hexBytes("00 20"));
    EXPECT_EQ(ByteString(premaster.begin() + 2, premaster.begin() + 34), ByteString(32, 0));
    EXPECT_EQ(ByteString(premaster.begin() + 34, premaster.begin() + 36), hexBytes("00 20"));
    EXPECT_EQ(ByteString(premaster.begin() + 36, premaster.end()), psk);
}

TEST(TlsPskKeys, PrfMasterSecretKeyBlockAndFinishedMatchOpenSsl) {
    const auto psk = countingBytes(32, 1);
    const auto clientRandom = countingBytes(32, 0x40);
    const auto serverRandom = countingBytes(32, 0x80);
    const auto transcript = countingBytes(300, 7);
    for (auto suite : {CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384}) {
        SCOPED_TRACE(suiteName(suite));
        for (std::size_t length : {12u, 48u, 72u, 160u}) {
            const auto ours = prf(psk, "test label", clientRandom, length, suite);
            EXPECT_EQ(ours.size(), length);
            EXPECT_EQ(ours, opensslPrf(psk, "test label", clientRandom, length, suite));
        }
        // A secret longer than the hash's block is hashed first, as HMAC does.
        const auto longSecret = countingBytes(200, 3);
        EXPECT_EQ(prf(longSecret, "x", serverRandom, 48, suite), opensslPrf(longSecret, "x", serverRandom, 48, suite));

        const auto master = deriveMasterSecret(psk, clientRandom, serverRandom, suite);
        EXPECT_EQ(master, opensslPrf(premasterSecret(psk), "master secret", concat(clientRandom, serverRandom), 48, suite));

        const auto keys = deriveKeyBlock(master, clientRandom, serverRandom, suite);
        const std::size_t m = suite == CipherSuite::Aes256CbcSha384 ? 48 : 20;
        const std::size_t k = suite == CipherSuite::Aes256CbcSha384 ? 32 : 16;
        const auto block = opensslPrf(master, "key expansion", concat(serverRandom, clientRandom), 2 * m + 2 * k, suite);
        EXPECT_EQ(keys.suite, suite);
        EXPECT_EQ(keys.clientWriteMacKey, ByteString(block.begin(), block.begin() + m));
        EXPECT_EQ(keys.serverWriteMacKey, ByteString(block.begin() + m, block.begin() + 2 * m));
        EXPECT_EQ(keys.clientWriteKey, ByteString(block.begin() + 2 * m, block.begin() + 2 * m + k));
        EXPECT_EQ(keys.serverWriteKey, ByteString(block.begin() + 2 * m + k, block.end()));

        for (const char* label : {"client finished", "server finished"})
            EXPECT_EQ(finishedVerifyData(master, label, transcript, suite),
                      opensslPrf(master, label, sha(transcript, suite), 12, suite));
    }
}

TEST(TlsPskProtection, FragmentSizesFollowMacAndPadding) {
    struct Case {
        CipherSuite suite;
        std::size_t plaintext;
        std::size_t fragment;
        std::uint8_t padValue;
    };
    const Case cases[] = {
        {CipherSuite::Aes128CbcSha, 1, 48, 10},    // 21 bytes of data, 11 padding bytes
        {CipherSuite::Aes128CbcSha, 0, 48, 11},    // 20 bytes of data, 12 padding bytes
        {CipherSuite::Aes128CbcSha, 12, 64, 15},   // 32 bytes of data: a whole block of padding
        {CipherSuite::Aes256CbcSha384, 1, 80, 14},  // 49 bytes of data, 15 padding bytes
        {CipherSuite::Aes256CbcSha384, 16384, 16464, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(suiteName(c.suite)) + " " + std::to_string(c.plaintext));
        const auto keys = keysFor(c.suite);
        const auto plaintext = countingBytes(c.plaintext, 9);
        const auto fragment = encryptRecord(keys, 5, contentType::applicationData, plaintext);
        EXPECT_EQ(fragment.size(), c.fragment);
        // Opened with the client's own keys, it gives the plaintext back.
        EXPECT_EQ(decryptRecord(keys, false, 5, contentType::applicationData, fragment), plaintext);
        // The padding bytes as decrypted: the last block ends in the pad value.
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                EVP_CIPHER_CTX_free);
        const EVP_CIPHER* cipher =
            c.suite == CipherSuite::Aes256CbcSha384 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
        ByteString clear(fragment.size());
        int written = 0;
        EVP_DecryptInit_ex(context.get(), cipher, nullptr, keys.clientWriteKey.data(), fragment.data());
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        EVP_DecryptUpdate(context.get(), clear.data(), &written, fragment.data() + 16, int(fragment.size() - 16));
        clear.resize(std::size_t(written));
        for (std::size_t i = clear.size() - c.padValue - 1; i < clear.size(); ++i) EXPECT_EQ(clear[i], c.padValue);
    }
}

TEST(TlsPskProtection, EveryRecordHasAFreshIv) {
    const auto keys = keysFor(CipherSuite::Aes128CbcSha);
    const auto plaintext = countingBytes(40, 1);
    const auto first = encryptRecord(keys, 3, contentType::applicationData, plaintext);
    const auto second = encryptRecord(keys, 3, contentType::applicationData, plaintext);
    EXPECT_NE(first, second);
    EXPECT_EQ(decryptRecord(keys, false, 3, contentType::applicationData, first), plaintext);
    EXPECT_EQ(decryptRecord(keys, false, 3, contentType::applicationData, second), plaintext);
}

TEST(TlsPskProtection, FragmentsThatDoNotOpenSayWhy) {
    const auto keys = keysFor(CipherSuite::Aes128CbcSha);
    const auto iv = countingBytes(16, 0x20);
    const auto good = encryptRecord(keys, 7, contentType::applicationData, countingBytes(30, 2));

    // Plaintext, MAC and padding put together by hand, to spoil one part.
    auto sealed = [&](ByteView content, std::uint8_t padValue, std::size_t padCount, bool spoilPad) {
        auto data = concat(content, computeMac(keys.clientWriteMacKey, 7, contentType::applicationData, content,
                                               keys.suite));
        for (std::size_t i = 0; i < padCount; ++i) data.push_back(padValue);
        if (spoilPad) data[data.size() - 2] ^= 1;
        return rawCbcEncrypt(keys, iv, data);
    };
    ByteString lastByte200(32, 0);
    lastByte200.back() = 200;

    struct Case {
        const char* name;
        ByteString fragment;
        std::uint64_t sequence;
        std::uint8_t type;
        const char* text;
    };
    const Case cases[] = {
        {"15 bytes", countingBytes(15, 0), 7, 23, "TLS record too short"},
        {"40 bytes", countingBytes(40, 0), 7, 23, "CBC decrypt: Unpad Error"},
        {"16 bytes", countingBytes(16, 0), 7, 23, "Empty decrypted data"},
        {"padding longer than the record", rawCbcEncrypt(keys, iv, lastByte200), 7, 23,
         "Decrypted content too short for MAC"},
        {"another sequence number", good, 8, 23, "TLS MAC verification failed"},
        {"another content type", good, 7, 22, "TLS MAC verification failed"},
        {"a padding byte off", sealed(countingBytes(10, 1), 1, 2, true), 7, 23, "TLS MAC verification failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(keys, false, c.sequence, c.type, c.fragment), c.text) << c.name;
    // The same hand-made record with its padding intact opens: the cases
    // above fail for the part they spoil.
    EXPECT_EQ(decryptRecord(keys, false, 7, 23, sealed(countingBytes(10, 1), 1, 2, false)), countingBytes(10, 1));
    // The server's keys don't open what the client's sealed.
    EXPECT_NE(failureOf(keys, true, 7, 23, good), "opened");
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing::tlsPsk
