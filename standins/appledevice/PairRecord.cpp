#include "appledevice/PairRecord.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceIdentity.h"
#include "platform/InstallLayout.h"

namespace tolvane::appledevice {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void pairingFailed(const char* step) {
    throw std::runtime_error(std::string("pairing: ") + step + " failed");
}

Key newKey() {
    Key key(EVP_RSA_gen(2048));
    if (!key) pairingFailed("key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) pairingFailed("certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuerKey` (itself when issuer is null).
Cert newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                    long serial) {
    Cert cert(X509_new());
    if (!cert) pairingFailed("certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    }
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) pairingFailed("signing");
    return cert;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, std::size_t(size));
    BIO_free(bio);
    return text;
}

std::string pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bioText(bio);
}

std::string pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

// The keys this build's virtual iPhones draw their own and their hosts'
// keys from, beside the programs: a 2048-bit key takes about a fifth of a
// second to make, three of them for every pairing, and the tests pair a
// virtual iPhone hundreds of times. A real iPhone's key is its own for
// life, and a host may keep its key for every device it pairs, so drawing
// them from a few kept ones changes nothing a host can see. The root key is
// made afresh every time: the device trusts the host certificate that the
// pairing's root signed, and a root shared with an older pairing would let
// that pairing's host in. Empty when there is no such folder to keep them.
std::filesystem::path keptKeysFolder() {
    const auto program = InstallLayout::programPath();
    if (!program) return {};
    auto folder = InstallLayout::prefixOf(*program) / "standin-keys";
    // Private keys, so only their owner opens the folder and reads them.
    try {
        DeviceHome::makePrivateFolder(folder);
    } catch (const std::system_error&) {
        return {};
    }
    return folder;
}

constexpr int keptKeys = 8;

// Kept key `slot`, made and kept first when there is none yet. Programs
// running at once may make the same slot's key; the file is replaced whole,
// and one that doesn't read as a key is made again.
Key keptKey(const std::filesystem::path& folder, int slot) {
    const auto file = folder / ("rsa2048-" + std::to_string(slot) + ".pem");
    if (BIO* in = BIO_new_file(file.c_str(), "re")) {
        Key key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
        BIO_free(in);
        if (key && EVP_PKEY_get_bits(key.get()) == 2048) return key;
    }
    Key key = newKey();
    const auto text = pem(key.get());
    try {
        DeviceHome::writePrivateFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::system_error&) {
        // Kept next time, then.
    }
    return key;
}

// Two different kept keys, for the host and the device; fresh ones where
// none can be kept.
std::pair<Key, Key> hostAndDeviceKeys() {
    static const auto folder = keptKeysFolder();
    if (folder.empty()) return {newKey(), newKey()};
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> slots(0, keptKeys - 1);
    const int host = slots(pick);
    int device = slots(pick);
    while (device == host) device = slots(pick);
    return {keptKey(folder, host), keptKey(folder, device)};
}

Key keyOf(const std::string& pemText) {
    BIO* bio = BIO_new_mem_buf(pemText.data(), int(pemText.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

Cert certificateOf(const std::string& pemText) {
    BIO* bio = BIO_new_mem_buf(pemText.data(), int(pemText.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

PropertyList::Data bytesOf(const std::string& text) {
    return PropertyList::Data(text.begin(), text.end());
}

const std::string& requiredText(const PlistDictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    if (!value || !value->string()) throw std::runtime_error(std::string("pair record without ") + key);
    return *value->string();
}

std::string requiredPem(const PlistDictionary& dictionary, const char* key, bool required = true) {
    const auto* value = dictionary.find(key);
    if (!value || !value->data()) {
        if (!required) return {};
        throw std::runtime_error(std::string("pair record without ") + key);
    }
    return std::string(value->data()->begin(), value->data()->end());
}

}  // namespace

PairRecord PairRecord::make(const std::string& udid, const std::string& systemBUID,
                            const std::string& wifiMAC, const std::string& devicePrivateKey) {
    const Key rootKey = newKey();
    auto [hostKey, deviceKey] = hostAndDeviceKeys();
    if (!devicePrivateKey.empty()) {
        deviceKey = keyOf(devicePrivateKey);
        if (!deviceKey) pairingFailed("reading the device key");
    }
    const Cert root = newCertificate(rootKey.get(), "Root", nullptr, rootKey.get(), true, 1);
    const Cert host = newCertificate(hostKey.get(), "Host", root.get(), rootKey.get(), false, 2);
    const Cert device = newCertificate(deviceKey.get(), "Device", root.get(), rootKey.get(), false, 3);

    PairRecord record;
    record.hostID = newUuidText();
    record.systemBUID = systemBUID;
    record.wifiMACAddress = wifiMAC;
    record.udid = udid;
    record.rootCertificate = pem(root.get());
    record.rootPrivateKey = pem(rootKey.get());
    record.hostCertificate = pem(host.get());
    record.hostPrivateKey = pem(hostKey.get());
    record.deviceCertificate = pem(device.get());
    record.devicePrivateKey = pem(deviceKey.get());
    record.escrowBag.resize(32);
    RAND_bytes(record.escrowBag.data(), int(record.escrowBag.size()));
    return record;
}

PlistDictionary PairRecord::hostRecord() const {
    return PlistDictionary{
        {"DeviceCertificate", bytesOf(deviceCertificate)},
        {"HostPrivateKey", bytesOf(hostPrivateKey)},
        {"HostCertificate", bytesOf(hostCertificate)},
        {"RootPrivateKey", bytesOf(rootPrivateKey)},
        {"RootCertificate", bytesOf(rootCertificate)},
        {"SystemBUID", systemBUID},
        {"HostID", hostID},
        {"EscrowBag", escrowBag},
        {"WiFiMACAddress", wifiMACAddress},
        {"UDID", udid},
    };
}

PlistDictionary PairRecord::deviceRecord() const {
    auto record = hostRecord();
    record.set("DevicePrivateKey", bytesOf(devicePrivateKey));
    return record;
}

PairRecord PairRecord::fromDictionary(const PlistDictionary& dictionary) {
    PairRecord record;
    record.hostID = requiredText(dictionary, "HostID");
    record.systemBUID = requiredText(dictionary, "SystemBUID");
    record.wifiMACAddress = requiredText(dictionary, "WiFiMACAddress");
    if (const auto* udid = dictionary.find("UDID"); udid && udid->string()) record.udid = *udid->string();
    record.rootCertificate = requiredPem(dictionary, "RootCertificate");
    record.rootPrivateKey = requiredPem(dictionary, "RootPrivateKey");
    record.hostCertificate = requiredPem(dictionary, "HostCertificate");
    record.hostPrivateKey = requiredPem(dictionary, "HostPrivateKey");
    record.deviceCertificate = requiredPem(dictionary, "DeviceCertificate");
    record.devicePrivateKey = requiredPem(dictionary, "DevicePrivateKey", false);
    if (const auto* bag = dictionary.find("EscrowBag"); bag && bag->data()) record.escrowBag = *bag->data();
    return record;
}

PairRecord PairRecord::offered(const PlistDictionary& dictionary) {
    PairRecord record;
    record.hostID = requiredText(dictionary, "HostID");
    record.systemBUID = requiredText(dictionary, "SystemBUID");
    if (const auto* mac = dictionary.find("WiFiMACAddress"); mac && mac->string())
        record.wifiMACAddress = *mac->string();
    record.rootCertificate = requiredPem(dictionary, "RootCertificate");
    record.hostCertificate = requiredPem(dictionary, "HostCertificate");
    record.deviceCertificate = requiredPem(dictionary, "DeviceCertificate");
    for (const auto* pemText : {&record.rootCertificate, &record.hostCertificate, &record.deviceCertificate})
        if (!certificateOf(*pemText)) throw std::runtime_error("pair record with a certificate that doesn't read");
    return record;
}

std::string deviceKeyIn(const std::filesystem::path& file) {
    if (BIO* in = BIO_new_file(file.c_str(), "re")) {
        Key key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
        BIO_free(in);
        if (key) return pem(key.get());
    }
    const auto text = pem(hostAndDeviceKeys().second.get());
    DeviceHome::writePrivateFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return text;
}

std::string rsaPublicKeyPem(const std::string& privateKeyPem) {
    const Key key = keyOf(privateKeyPem);
    if (!key) return {};
    // PKCS#1's RSAPublicKey, as OpenSSL's "RSA PUBLIC KEY" PEM writes it.
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    const bool written = encoder && OSSL_ENCODER_to_bio(encoder, bio) == 1;
    OSSL_ENCODER_CTX_free(encoder);
    auto text = bioText(bio);
    return written ? text : std::string();
}

bool certifiesKey(const std::string& certificatePem, const std::string& privateKeyPem) {
    const Cert cert = certificateOf(certificatePem);
    const Key key = keyOf(privateKeyPem);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

}  // namespace tolvane::appledevice
