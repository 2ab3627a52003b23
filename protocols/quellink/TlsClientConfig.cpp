#include "TlsClientConfig.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "DebugText.h"
#include "Log.h"
#include "QuellinkError.h"

namespace tolvane::quellink {

const char* const tls13CipherSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
const char* const tls12CipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
const char* const tlsGroups = "X25519:P-256:P-384";

namespace {

// The signatures the client accepts from the device (and makes itself).
const char* const signatureSchemes =
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

std::string lastOpenSslReason() {
    auto reason = takeOpenSslError();
    return reason.empty() ? "unknown error" : reason;
}

QuellinkError tlsError(const std::string& reason) {
    return QuellinkError::lowerLayer(QuellinkError::Kind::Tls, "General(" + debugQuoted(reason) + ")", reason);
}

QuellinkError pemError(std::string debug, const std::string& message) {
    return QuellinkError::lowerLayer(QuellinkError::Kind::PemParseFailed, std::move(debug), message);
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate certificateFromDer(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    return Certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// The first section of the PEM text that holds a private key (PKCS #1 RSA,
// PKCS #8 or SEC1 EC); other sections are skipped.
Key hostKey(const std::vector<std::uint8_t>& pem) {
    ERR_clear_error();
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) throw tlsError("out of memory");
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            const bool atEnd = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            auto reason = lastOpenSslReason();
            if (atEnd) throw pemError("NoItemsFound", "no items found");
            throw pemError("Error(" + debugQuoted(reason) + ")", reason);
        }
        const std::string section = name;
        std::vector<unsigned char> der(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<std::size_t>(length));
        int type = 0;
        if (section == "RSA PRIVATE KEY") type = EVP_PKEY_RSA;
        else if (section == "EC PRIVATE KEY") type = EVP_PKEY_EC;
        else if (section != "PRIVATE KEY") continue;
        const unsigned char* p = der.data();
        EVP_PKEY* key = nullptr;
        if (type != 0) {
            key = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
        } else if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()))) {
            key = EVP_PKCS82PKEY(info);
            PKCS8_PRIV_KEY_INFO_free(info);
        }
        OPENSSL_cleanse(der.data(), der.size());
        if (!key) throw tlsError("the host private key is not usable: " + lastOpenSslReason());
        return Key(key, EVP_PKEY_free);
    }
}

// Whether one of the store's anchors signed `leaf` itself, and the leaf is
// valid now.
bool signedByAnchor(X509_STORE* store, X509* leaf) {
    if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0 || X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0)
        return false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (anchor && X509_verify(leaf, X509_get0_pubkey(anchor)) == 1) return true;
    }
    return false;
}

// The device's chain against the pairing's root alone, at the current time,
// without comparing names: a device certificate names no host.
int verifyWithoutServerName(X509_STORE_CTX* storeContext, void* verifier) {
    auto* self = static_cast<const NoServerNameVerification*>(verifier);
    X509* leaf = X509_STORE_CTX_get0_cert(storeContext);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(storeContext);
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    if (!check) return 0;
    int ok = 0;
    if (X509_STORE_CTX_init(check, self->inner().get(), leaf, chain) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        // The pairing's root is the anchor whether or not it signed itself.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        ok = X509_verify_cert(check) == 1 ? 1 : 0;
        int error = X509_STORE_CTX_get_error(check);
        // Pairings a host made may name neither the root nor the device
        // (libimobiledevice's do): to the chain builder the device's
        // certificate then looks issued by itself, and the root is never
        // reached. Signed by the pairing's root itself, it is as trusted.
        if (!ok && error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT && signedByAnchor(self->inner().get(), leaf)) {
            ok = 1;
            error = X509_V_OK;
        }
        X509_STORE_CTX_set_error(storeContext, error);
    }
    X509_STORE_CTX_free(check);
    return ok;
}

}  // namespace

std::string takeOpenSslError() {
    std::string reason;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        reason = buffer;
    }
    return reason;
}

void ensureDefaultCryptoProvider() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        log::debug(std::string("Using OpenSSL as the TLS back end (") + OpenSSL_version(OPENSSL_VERSION) + ")");
        if (OPENSSL_init_ssl(0, nullptr) != 1)
            log::error("Failed to set crypto provider: OpenSSL(" + lastOpenSslReason() + ")");
    });
}

NoServerNameVerification::NoServerNameVerification(std::shared_ptr<X509_STORE> inner) : inner_(std::move(inner)) {}

std::string NoServerNameVerification::debugText() const {
    return "NoServerNameVerification { inner: X509Verifier { roots: " +
           std::to_string(sk_X509_OBJECT_num(X509_STORE_get0_objects(inner_.get()))) + " } }";
}

TlsClientConfig::TlsClientConfig(std::shared_ptr<SSL_CTX> context,
                                 std::shared_ptr<const NoServerNameVerification> verifier)
    : context_(std::move(context)), verifier_(std::move(verifier)) {}

std::shared_ptr<const TlsClientConfig> createClientConfig(const PairingFile& pairingFile) {
    ERR_clear_error();
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store) throw tlsError("out of memory");
    auto root = certificateFromDer(pairingFile.rootCertificate);
    if (!root || X509_STORE_add_cert(store.get(), root.get()) != 1)
        throw tlsError("the root certificate is refused: " + lastOpenSslReason());

    Key key = hostKey(pairingFile.hostPrivateKey);

    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) throw tlsError(lastOpenSslReason());
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(ctx, tls13CipherSuites) != 1 ||
        SSL_CTX_set_cipher_list(ctx, tls12CipherList) != 1 || SSL_CTX_set1_groups_list(ctx, tlsGroups) != 1 ||
        SSL_CTX_set1_sigalgs_list(ctx, signatureSchemes) != 1)
        throw tlsError(lastOpenSslReason());
    X509_STORE_up_ref(store.get());
    SSL_CTX_set_cert_store(ctx, store.get());

    auto host = certificateFromDer(pairingFile.hostCertificate);
    if (!host) throw tlsError("the host certificate is refused: " + lastOpenSslReason());
    if (SSL_CTX_use_certificate(ctx, host.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        throw tlsError("the host certificate and key are refused: " + lastOpenSslReason());

    if (sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())) == 0)
        throw QuellinkError::lowerLayer(QuellinkError::Kind::TlsBuilderFailed, "NoRootAnchors", "no root anchors");
    auto verifier = std::make_shared<const NoServerNameVerification>(store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyWithoutServerName,
                                     const_cast<NoServerNameVerification*>(verifier.get()));
    return std::make_shared<const TlsClientConfig>(std::move(context), std::move(verifier));
}

}  // namespace tolvane::quellink
