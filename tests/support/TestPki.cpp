#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tolvane::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestPki: ") + what + " failed");
}

Key newKey(TestPki::Keys keys) {
    EVP_PKEY* key = keys == TestPki::Keys::ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
    check(key != nullptr, "key generation");
    return Key(key, EVP_PKEY_free);
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bioText(bio.get());
}

std::string traditionalKeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "traditional key PEM");
    return bioText(bio.get());
}

TestIdentity identityOf(X509* certificate, EVP_PKEY* key) {
    TestIdentity identity;
    identity.keyPem = keyPem(key);
    identity.traditionalKeyPem = traditionalKeyPem(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    identity.certificatePem = bioText(bio.get());
    unsigned char* der = nullptr;
    int n = i2d_X509(certificate, &der);
    check(n > 0, "certificate DER");
    identity.certificateDer.assign(der, der + n);
    OPENSSL_free(der);
    return identity;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by the issuer's key (itself when null).
Certificate makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority) {
    static long serial = 1;
    Certificate certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    addExtension(certificate.get(), signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    check(X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return certificate;
}

Key readKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    check(key != nullptr, "reading a key");
    return Key(key, EVP_PKEY_free);
}

Certificate readCertificate(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    check(certificate != nullptr, "reading a certificate");
    return Certificate(certificate, X509_free);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    check(static_cast<bool>(out), "writing a file");
}

}  // namespace

TestPki TestPki::make(Keys keys) {
    TestPki pki;
    Key rootKey = newKey(keys);
    Certificate root = makeCertificate("Root Certification Authority", rootKey.get(), nullptr, nullptr, true);
    pki.root = identityOf(root.get(), rootKey.get());
    pki.host = pki.issue("Host", keys);
    pki.device = pki.issue("Device", keys);
    return pki;
}

TestIdentity TestPki::issue(const std::string& commonName, Keys keys) const {
    Key rootKey = readKey(root.keyPem);
    Certificate rootCertificate = readCertificate(root.certificateDer);
    Key key = newKey(keys);
    Certificate certificate = makeCertificate(commonName, key.get(), rootCertificate.get(), rootKey.get(), false);
    return identityOf(certificate.get(), key.get());
}

const TestPki& TestPki::shared() {
    static const TestPki pki = make();
    return pki;
}

const TestPki& TestPki::sharedRsa() {
    static const TestPki pki = make(Keys::rsa);
    return pki;
}

const TestPki& TestPki::stranger() {
    static const TestPki pki = make();
    return pki;
}

PlistDictionary TestPki::recordDictionary() const {
    PlistDictionary record;
    record.set("DeviceCertificate", device.certificateBytes());
    record.set("HostPrivateKey", host.keyBytes());
    record.set("HostCertificate", host.certificateBytes());
    record.set("RootPrivateKey", root.keyBytes());
    record.set("RootCertificate", root.certificateBytes());
    record.set("SystemBUID", "30C9C5D8-3DE0-4C4B-B5F8-0E4C0E1A1B2C");
    record.set("HostID", "5A2B7C1E-8F3D-4E6A-9B0C-1D2E3F4A5B6C");
    record.set("EscrowBag", std::vector<std::uint8_t>{1, 2, 3, 4});
    record.set("WiFiMACAddress", "a4:b1:c2:d3:e4:f5");
    record.set("UDID", "00008110-001A2B3C4D5E601E");
    return record;
}

std::vector<std::uint8_t> TestPki::recordBytes() const {
    const std::string xml = PropertyList(recordDictionary()).xml();
    return {xml.begin(), xml.end()};
}

quellink::PairingFile TestPki::pairingFile() const { return quellink::PairingFile::fromBytes(recordBytes()); }

std::shared_ptr<SSL_CTX> TestPki::serverContext() const { return serverContext(device); }

std::shared_ptr<SSL_CTX> TestPki::serverContext(const TestIdentity& identity) const {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    check(context != nullptr, "server context");
    Certificate certificate = readCertificate(identity.certificateDer);
    Key key = readKey(identity.keyPem);
    check(SSL_CTX_use_certificate(context.get(), certificate.get()) == 1, "server certificate");
    check(SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1, "server key");
    Certificate anchor = readCertificate(root.certificateDer);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), anchor.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return context;
}

void TestPki::writeServerFiles(const std::filesystem::path& folder) const {
    writeText(folder / "device.pem", device.certificatePem);
    writeText(folder / "device.key", device.keyPem);
    writeText(folder / "root.pem", root.certificatePem);
}

}  // namespace tolvane::testing
