#pragma once
// Certificates and keys for the tests of pairing records and TLS, made with
// OpenSSL in the test: a pairing's root, the host and the device (both
// signed by the root), as a real pairing holds them, and a device-side TLS
// context that presents the device certificate and requires the host's.
//
//   const TestPki& pki = TestPki::shared();
//   PairingFile record = pki.pairingFile();
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/PairingFile.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tolvane::testing {

struct TestIdentity {
    std::string keyPem;  // PKCS #8
    std::string traditionalKeyPem;  // PKCS #1 "RSA PRIVATE KEY" or SEC1 "EC PRIVATE KEY"
    std::string certificatePem;
    std::vector<std::uint8_t> certificateDer;

    std::vector<std::uint8_t> keyBytes() const { return {keyPem.begin(), keyPem.end()}; }
    std::vector<std::uint8_t> certificateBytes() const { return {certificatePem.begin(), certificatePem.end()}; }
};

struct TestPki {
    enum class Keys { ec, rsa };

    TestIdentity root;
    TestIdentity host;
    TestIdentity device;

    // A fresh pairing: a self-signed root, and host and device certificates
    // it signs, valid from an hour ago for a year.
    static TestPki make(Keys keys = Keys::ec);
    // One pairing for the whole test program (making keys takes a moment).
    static const TestPki& shared();
    // The same with RSA keys, as real pairings have.
    static const TestPki& sharedRsa();
    // A pairing of its own, for peers that must not be trusted.
    static const TestPki& stranger();

    // An identity signed by this pairing's root.
    TestIdentity issue(const std::string& commonName, Keys keys = Keys::ec) const;

    // The host's record as usbmuxd hands it out (PEM certificates and keys).
    PlistDictionary recordDictionary() const;
    std::vector<std::uint8_t> recordBytes() const;
    quellink::PairingFile pairingFile() const;

    // A TLS server context with `identity` (the device's by default) that
    // requires a client certificate signed by this pairing's root.
    std::shared_ptr<SSL_CTX> serverContext() const;
    std::shared_ptr<SSL_CTX> serverContext(const TestIdentity& identity) const;

    // device.pem, device.key and root.pem in `folder`, for openssl s_server.
    void writeServerFiles(const std::filesystem::path& folder) const;
};

}  // namespace tolvane::testing
