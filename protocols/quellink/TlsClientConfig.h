#pragma once
// What the TLS upgrade of a lockdown connection needs: the process's TLS
// back end, set up once, and client settings built from a pairing record.
// The client presents the record's host certificate and key and trusts the
// record's root certificate alone; the device's certificate must chain to
// that root and be valid now, and its names are not compared with the
// server name the connection was opened with (a device certificate names no
// host). Suites, groups and signature schemes are set explicitly.
#include <memory>
#include <string>

#include "PairingFile.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

namespace tolvane::quellink {

// Sets up the process's TLS back end (OpenSSL) once; safe to call any
// number of times from any thread, and it never fails.
void ensureDefaultCryptoProvider();

// The server-certificate check of the settings: the standard chain check
// against the trust anchors of `inner`, without the server-name comparison.
class NoServerNameVerification {
public:
    explicit NoServerNameVerification(std::shared_ptr<X509_STORE> inner);
    const std::shared_ptr<X509_STORE>& inner() const { return inner_; }
    std::string debugText() const;

private:
    std::shared_ptr<X509_STORE> inner_;
};

// Client settings, immutable once made and shared by the connections made
// from them.
class TlsClientConfig {
public:
    TlsClientConfig(std::shared_ptr<SSL_CTX> context, std::shared_ptr<const NoServerNameVerification> verifier);

    // The OpenSSL context connections are made from.
    SSL_CTX* context() const { return context_.get(); }
    const NoServerNameVerification& verifier() const { return *verifier_; }

private:
    std::shared_ptr<SSL_CTX> context_;
    std::shared_ptr<const NoServerNameVerification> verifier_;
};

// Settings from a pairing record: TLS 1.3 and 1.2, the host certificate with
// the host key, the root certificate as the one trust anchor. Fails with Tls
// (a refused certificate or key), PemParseFailed (a host key without a
// private-key section) or TlsBuilderFailed.
std::shared_ptr<const TlsClientConfig> createClientConfig(const PairingFile& pairingFile);

// The text of the latest error on this thread's OpenSSL error queue (empty
// when there is none); the queue is cleared.
std::string takeOpenSslError();

// The cipher suites the settings offer, in preference order (TLS 1.3, then
// TLS 1.2), and the key-exchange groups, as OpenSSL names them.
extern const char* const tls13CipherSuites;
extern const char* const tls12CipherList;
extern const char* const tlsGroups;

}  // namespace tolvane::quellink
