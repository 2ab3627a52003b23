#pragma once
// A lockdown pairing record: what a host keeps once a device has trusted it
// (the pairing's certificates and private keys, the host's identifiers, a
// few device facts). usbmuxd hands it out as "PairRecordData"; lockdown
// sessions present its HostID and SystemBUID and the TLS upgrade
// authenticates with its host certificate and key.
//
// The record holds private keys: its debug form names the fields and their
// sizes, never the keys' bytes, and nothing here logs a key.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

// The PEM labels of a certificate and of a PKCS #8 private key.
inline constexpr std::string_view pemCertificateLabel = "CERTIFICATE";
inline constexpr std::string_view pemPrivateKeyLabel = "PRIVATE KEY";

// The fields of both forms, in the record's order.
struct PairingRecordFields {
    std::vector<std::uint8_t> deviceCertificate;
    std::vector<std::uint8_t> hostPrivateKey;
    std::vector<std::uint8_t> hostCertificate;
    std::vector<std::uint8_t> rootPrivateKey;
    std::vector<std::uint8_t> rootCertificate;
    std::string systemBuid;
    std::string hostId;
    std::optional<std::vector<std::uint8_t>> escrowBag;
    std::string wifiMacAddress;
    std::optional<std::string> udid;

    bool operator==(const PairingRecordFields&) const = default;
};

// The record as stored: certificates and keys as the record gives them.
struct RawPairingFile : PairingRecordFields {
    // Reads the record's top-level dictionary: every required key present
    // with its type, unknown keys ignored. Fails with PropertyListError
    // saying what is wrong.
    static RawPairingFile fromValue(const PropertyList& value);

    bool operator==(const RawPairingFile&) const = default;
};

// The validated record: the three certificates as DER, the two private keys
// exactly as the record gave them.
struct PairingFile : PairingRecordFields {
    // From the bytes of a property list of any encoding; every problem is
    // UnexpectedResponse, its cause only in the warning log. A key given
    // twice is a problem.
    static PairingFile fromBytes(std::span<const std::uint8_t> bytes);
    // From a value the caller holds: a malformed record is Plist, a
    // certificate that doesn't decode UnexpectedResponse.
    static PairingFile fromValue(const PropertyList& value);
    // Decodes the certificates; fails with PemError.
    static PairingFile fromRaw(RawPairingFile raw);

    // The stored form: certificates and keys as PEM text.
    RawPairingFile toRaw() &&;
    // An XML property list, keys in the stored order, optional ones only
    // when present.
    std::vector<std::uint8_t> serialize() &&;

    // Field names and sizes; never a key's bytes.
    std::string debugText() const;

    bool operator==(const PairingFile&) const = default;
};

// A certificate or key in any accepted form (PEM, bare base64, DER) as PEM
// text with `label` in its boundaries; PEM input comes back unchanged.
std::string ensurePemHeaders(std::span<const std::uint8_t> bytes, std::string_view label);

// A PEM text that yields no certificate: no certificate section, a section
// without its end line, an illegal section start, bad base64.
class PemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string debugText() const;
};

// The DER of the first certificate section of a PEM text; other sections
// are skipped.
std::vector<std::uint8_t> firstCertificateDer(std::string_view pem);

}  // namespace tolvane::quellink
