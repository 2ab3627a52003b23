#include "TlsClientConfig.h"

#include <openssl/ssl.h>

#include "QuellinkError.h"

namespace tolvane::quellink {

const char* const tls13CipherSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
const char* const tls12CipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
const char* const tlsGroups = "X25519:P-256:P-384";

void ensureDefaultCryptoProvider() {}

NoServerNameVerification::NoServerNameVerification(std::shared_ptr<X509_STORE> inner) : inner_(std::move(inner)) {}
std::string NoServerNameVerification::debugText() const { return "NoServerNameVerification { inner: .. }"; }

TlsClientConfig::TlsClientConfig(std::shared_ptr<SSL_CTX> context,
                                 std::shared_ptr<const NoServerNameVerification> verifier)
    : context_(std::move(context)), verifier_(std::move(verifier)) {}

std::shared_ptr<const TlsClientConfig> createClientConfig(const PairingFile&) {
    throw QuellinkError(QuellinkError::Kind::InternalError, "not yet");
}

}  // namespace tolvane::quellink
