/*
 * Wraps OpenSSL's EVP and big-number calls in functions that take and return plain bytes, so
 * callers handle no OpenSSL type. Key agreement gives a secret, hkdfSha512 turns it into 32-byte
 * keys, and a ChaChaCipher holding such a key seals and opens messages under nonces from
 * labelNonce or counterNonce. Ed25519 private keys travel as 32-byte seeds, and the OpenSSL key
 * object is rebuilt from the seed on each use. No nonce is remembered between calls, so it is the
 * caller who must not seal two messages with the same key and nonce.
 */
#include "protocols/remotepairing/PairingCrypto.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::remotepairing {

namespace {

// Being noreturn lets the code after a check such as `if (!key) internal(...)` rely on the
// pointer. Bad input from a peer is reported by other means: pairingFailure, chachaFailure or a
// false result.
[[noreturn]] void internal(const char* what) {
    throw QuellinkError(QuellinkError::Kind::InternalError, std::string(what));
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

QuellinkError chachaFailure(const std::string& why) {
    RemotePairingError error{};
    error.kind = RemotePairingErrorKind::ChachaEncryption;
    error.failure = {"Error", why};
    return remotePairingError(std::move(error));
}

// The type decides how the 32 bytes are read, as an X25519 scalar or as an Ed25519 seed. OpenSSL
// works out the public half while it builds the key, which is why rawPublicOf can read it from the
// same object.
KeyPtr rawPrivate(int type, const Key32& seed) {
    KeyPtr key(EVP_PKEY_new_raw_private_key(type, nullptr, seed.data(), seed.size()));
    if (!key) internal("raw private key refused");
    return key;
}

Key32 rawPublicOf(EVP_PKEY* key) {
    Key32 out{};
    std::size_t size = out.size();
    // The size is the capacity going in and the written length coming out, so a key with a shorter
    // public half is refused instead of being returned with zeros at its end.
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != out.size()) internal("public key");
    return out;
}

}  // namespace

QuellinkError pairingFailure(RemotePairingErrorKind kind, std::uint8_t tlvType, std::string text) {
    RemotePairingError error{};
    error.kind = kind;
    error.tlvType = tlvType;
    error.text = std::move(text);
    return remotePairingError(std::move(error));
}

std::vector<std::uint8_t> hkdfSha512(std::span<const std::uint8_t> keyMaterial, std::string_view salt,
                                     std::string_view info, std::size_t length) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) internal("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    char digest[] = "SHA512";
    // An empty key is legal for HKDF; OpenSSL wants a non-null pointer.
    static const std::uint8_t nothing = 0;
    // Room for four values and the end marker. With a salt the marker lands in params[4], without
    // one in params[3]. The entries hold pointers and not copies, so the digest name and the
    // caller's spans must stay alive until EVP_KDF_derive returns.
    OSSL_PARAM params[5];
    int n = 0;
    // A size of 0 makes OpenSSL measure the name with strlen.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(keyMaterial.empty() ? &nothing : keyMaterial.data()),
        keyMaterial.size());
    // Without this entry HKDF falls back to a salt of zeros as long as the digest, 64 bytes for
    // SHA-512.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    std::vector<std::uint8_t> out(length);
    // HKDF yields at most 255 digest blocks, here 255 * 64 = 16320 bytes; a longer request ends in
    // this error.
    if (!context || EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) internal("HKDF failed");
    return out;
}

Nonce12 labelNonce(std::string_view label) {
    Nonce12 nonce{};
    // The label fills bytes 4 to 11. A longer one is cut to 8 characters so the copy can't run
    // past the 12-byte nonce, and a shorter one leaves zeros behind it.
    std::memcpy(nonce.data() + 4, label.data(), std::min<std::size_t>(label.size(), 8));
    return nonce;
}

Nonce12 counterNonce(std::uint64_t counter) {
    Nonce12 nonce{};
    // The lowest byte goes first: 258 is 0x0102 and gives 02 01 followed by ten zeros. The zero
    // padding is at the end here, but at the start in labelNonce, so the two layouts can't be
    // swapped.
    for (int i = 0; i < 8; ++i) nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

std::vector<std::uint8_t> ChaChaCipher::seal(const Nonce12& nonce, std::span<const std::uint8_t> plaintext) const {
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    // The cipher is a stream cipher, so the ciphertext is as long as the plaintext and the tag
    // goes right after it: 100 bytes in give 116 out, and the tag starts at offset 100.
    std::vector<std::uint8_t> out(plaintext.size() + 16);
    int written = 0;
    int last = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) != 1)
        throw chachaFailure("encryption failed");
    return out;
}

std::vector<std::uint8_t> ChaChaCipher::open(const Nonce12& nonce, std::span<const std::uint8_t> ciphertext) const {
    // An input of exactly 16 bytes passes and is an empty message with its tag; it opens to an
    // empty vector.
    if (ciphertext.size() < 16) throw chachaFailure("ciphertext shorter than its tag");
    auto body = ciphertext.first(ciphertext.size() - 16);
    std::array<std::uint8_t, 16> tag{};
    std::memcpy(tag.data(), ciphertext.data() + body.size(), 16);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    // The extra 16 bytes keep the buffer non-empty even for an empty body, so its pointer is
    // usable; the resize below cuts them off.
    std::vector<std::uint8_t> out(body.size() + 16);
    int written = 0;
    int last = 0;
    // The tag has to be set before the final call, because that is where it is compared. The
    // plaintext is in the buffer before then, but a mismatch throws, so unauthenticated bytes
    // don't reach the caller.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &written, body.data(), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) != 1)
        throw chachaFailure("aead::Error");
    out.resize(body.size());
    return out;
}

void secureRandom(std::span<std::uint8_t> out) {
    if (!out.empty() && RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) internal("no random bytes");
}

X25519KeyPair X25519KeyPair::generate() {
    X25519KeyPair pair{};
    // Any 32 random bytes will do as a private key, since X25519 clamps the scalar whenever it
    // uses it.
    secureRandom(pair.privateKey);
    auto key = rawPrivate(EVP_PKEY_X25519, pair.privateKey);
    pair.publicKey = rawPublicOf(key.get());
    return pair;
}

Key32 X25519KeyPair::sharedSecret(const Key32& peerPublicKey) const {
    // A failure with our own key is an internal error; from the peer's key onward a failure counts
    // as a failed pair-verify.
    auto own = rawPrivate(EVP_PKEY_X25519, privateKey);
    KeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
    Key32 secret{};
    std::size_t size = secret.size();
    // OpenSSL refuses a peer key whose result is all zeros (a low-order point).
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &size) != 1 || size != secret.size()) {
        // The refused key leaves entries in the thread's OpenSSL error queue, where later code
        // could take them for its own.
        ERR_clear_error();
        throw pairingFailure(RemotePairingErrorKind::PairVerifyFailed);
    }
    return secret;
}

Key32 ed25519PublicKey(const Key32& seed) {
    auto key = rawPrivate(EVP_PKEY_ED25519, seed);
    return rawPublicOf(key.get());
}

std::vector<std::uint8_t> ed25519Sign(const Key32& seed, std::span<const std::uint8_t> message) {
    auto key = rawPrivate(EVP_PKEY_ED25519, seed);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    std::size_t size = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and the message must be
    // passed whole in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1 || size != 64)
        internal("Ed25519 signing failed");
    return signature;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    // The sizes are checked first, so a field of the wrong length from a peer counts as a failed
    // signature and not as an exception.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    ERR_clear_error();
    return ok;
}

bool ed25519IsPoint(std::span<const std::uint8_t> publicKey) {
    if (publicKey.size() != 32) return false;
    // OpenSSL takes any 32 bytes as a raw key and decodes the point only
    // when it verifies, so the decoding of RFC 8032 (5.1.3) is done here: y
    // below p, and x^2 = (y^2 - 1) / (d y^2 + 1) a square mod p (with x = 0
    // only for a clear sign bit).
    std::array<std::uint8_t, 32> bytes{};
    std::copy(publicKey.begin(), publicKey.end(), bytes.begin());
    // The encoding is y in 255 bits, little-endian, with the sign of x in the top bit of the last
    // byte. That bit must be cleared before y is compared with p.
    bool sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7F;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    if (!context) internal("no big numbers");
    BN_CTX_start(context.get());
    BIGNUM* y = BN_CTX_get(context.get());
    BIGNUM* p = BN_CTX_get(context.get());
    BIGNUM* d = BN_CTX_get(context.get());
    BIGNUM* t = BN_CTX_get(context.get());
    BIGNUM* u = BN_CTX_get(context.get());
    BIGNUM* v = BN_CTX_get(context.get());
    BIGNUM* e = BN_CTX_get(context.get());
    bool ok = false;
    // Once BN_CTX_get fails, the later calls fail too, so testing the last number covers all
    // seven. The modulus is built as 2^255 - 19, and a y at or above it is refused instead of
    // being reduced.
    if (e && BN_lebin2bn(bytes.data(), 32, y) && BN_set_word(p, 1) && BN_lshift(p, p, 255) && BN_sub_word(p, 19) &&
        BN_cmp(y, p) < 0) {
        BN_CTX* c = context.get();
        // d = -121665 / 121666
        bool computed = BN_set_word(t, 121666) && BN_mod_inverse(t, t, p, c) && BN_set_word(d, 121665) &&
                        BN_mod_mul(d, d, t, p, c) && BN_sub(d, p, d) && BN_mod_sqr(t, y, p, c) &&
                        BN_copy(u, t) && BN_sub_word(u, 1) && BN_nnmod(u, u, p, c) && BN_mod_mul(v, d, t, p, c) &&
                        BN_add_word(v, 1) && BN_nnmod(v, v, p, c) && BN_mod_inverse(v, v, p, c) &&
                        BN_mod_mul(t, u, v, p, c);
        if (computed) {
            // With y = 1, u is 0 and so x is 0, which has no negative; a set sign bit would then
            // be a second encoding of the same point.
            if (BN_is_zero(t)) {
                ok = !sign;
            } else if (BN_copy(e, p) && BN_sub_word(e, 1) && BN_rshift1(e, e) && BN_mod_exp(u, t, e, p, c)) {
                ok = BN_is_one(u);
            }
        }
    }
    BN_CTX_end(context.get());
    return ok;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Lengths are compared openly, so only the contents are hidden from timing; the check also
    // keeps CRYPTO_memcmp within both spans.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolvane::quellink::remotepairing
