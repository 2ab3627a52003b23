#include "PairingFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "DebugText.h"
#include "Log.h"
#include "Quellink.h"
#include "QuellinkError.h"
#include "TlsClientConfig.h"
#include "foundation/Base64.h"
#include "foundation/Text.h"

namespace tolvane::quellink {

namespace {

using Data = std::vector<std::uint8_t>;

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An RFC 7468 boundary line's opening ("-----BEGIN " or "-----END "), with
// its label and closing dashes on the same line.
bool hasBoundary(std::string_view text, std::string_view opening) {
    for (auto at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + 1)) {
        auto rest = text.substr(at + opening.size());
        auto close = rest.find("-----");
        auto lineEnd = rest.find_first_of("\r\n");
        if (close != std::string_view::npos && (lineEnd == std::string_view::npos || close < lineEnd)) return true;
    }
    return false;
}

bool isBase64Character(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

const PropertyList& required(const PlistDictionary& dict, std::string_view key) {
    const PropertyList* value = dict.find(key);
    if (!value) throw PropertyListError("missing field `" + std::string(key) + "`");
    return *value;
}

Data requiredData(const PlistDictionary& dict, std::string_view key) {
    const PropertyList& value = required(dict, key);
    if (!value.data()) throw PropertyListError("invalid type for field `" + std::string(key) + "`: expected data");
    return *value.data();
}

std::string requiredString(const PlistDictionary& dict, std::string_view key) {
    const PropertyList& value = required(dict, key);
    if (!value.string()) throw PropertyListError("invalid type for field `" + std::string(key) + "`: expected a string");
    return *value.string();
}

std::string sizeText(const Data& bytes) { return "<" + std::to_string(bytes.size()) + " bytes>"; }

}  // namespace

std::string ensurePemHeaders(std::span<const std::uint8_t> bytes, std::string_view label) {
    const std::string_view text = asText(bytes);
    const bool utf8 = text::isValidUTF8(text);
    if (utf8 && hasBoundary(text, "-----BEGIN ") && hasBoundary(text, "-----END ")) return std::string(text);

    std::string body;
    bool base64Text = utf8;
    if (utf8) {
        for (char32_t c : text::toUTF32(text)) {
            if (isBase64Character(c)) {
                body += static_cast<char>(c);
            } else if (text::isWhitespace(c)) {
                // Line breaks and blanks go; other white space (tabs) stays.
                if (c != '\n' && c != '\r' && c != ' ') body += text::fromUTF32(std::u32string(1, c));
            } else {
                base64Text = false;
                break;
            }
        }
    }
    if (!base64Text) body = base64Encode(bytes);

    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    if (body.empty()) out += "\n";
    for (std::size_t at = 0; at < body.size(); at += 64) {
        out.append(body, at, 64);
        out += '\n';
    }
    out += "-----END " + std::string(label) + "-----";
    return out;
}

std::string PemError::debugText() const { return "PemError(" + debugQuoted(what()) + ")"; }

std::vector<std::uint8_t> firstCertificateDer(std::string_view pem) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) throw PemError("out of memory");
    unsigned char* der = nullptr;
    long length = 0;
    char* name = nullptr;
    // Reads sections until one is a certificate; others are skipped.
    if (PEM_bytes_read_bio(&der, &length, &name, PEM_STRING_X509, bio.get(), nullptr, nullptr) != 1) {
        int reason = ERR_GET_REASON(ERR_peek_last_error());
        std::string text = takeOpenSslError();
        throw PemError(reason == PEM_R_NO_START_LINE ? "no certificate section found" : text);
    }
    std::vector<std::uint8_t> out(der, der + length);
    OPENSSL_free(der);
    OPENSSL_free(name);
    return out;
}

RawPairingFile RawPairingFile::fromValue(const PropertyList& value) {
    const PlistDictionary* dict = value.dictionary();
    if (!dict) throw PropertyListError("invalid type: expected a dictionary");
    RawPairingFile raw;
    raw.deviceCertificate = requiredData(*dict, "DeviceCertificate");
    raw.hostPrivateKey = requiredData(*dict, "HostPrivateKey");
    raw.hostCertificate = requiredData(*dict, "HostCertificate");
    raw.rootPrivateKey = requiredData(*dict, "RootPrivateKey");
    raw.rootCertificate = requiredData(*dict, "RootCertificate");
    raw.systemBuid = requiredString(*dict, "SystemBUID");
    raw.hostId = requiredString(*dict, "HostID");
    if (const PropertyList* bag = dict->find("EscrowBag")) {
        if (!bag->data()) throw PropertyListError("invalid type for field `EscrowBag`: expected data");
        raw.escrowBag = *bag->data();
    }
    raw.wifiMacAddress = requiredString(*dict, "WiFiMACAddress");
    if (const PropertyList* udid = dict->find("UDID")) {
        if (!udid->string()) throw PropertyListError("invalid type for field `UDID`: expected a string");
        raw.udid = *udid->string();
    }
    return raw;
}

PairingFile PairingFile::fromRaw(RawPairingFile raw) {
    PairingFile file;
    static_cast<PairingRecordFields&>(file) = std::move(raw);
    for (Data* certificate : {&file.deviceCertificate, &file.hostCertificate, &file.rootCertificate})
        *certificate = firstCertificateDer(ensurePemHeaders(*certificate, pemCertificateLabel));
    return file;
}

namespace {

PairingFile convertLogged(RawPairingFile raw) {
    try {
        return PairingFile::fromRaw(std::move(raw));
    } catch (const PemError& e) {
        log::warning("Unable to convert raw pairing file into pairing file: " + e.debugText());
        throw QuellinkError::unexpectedResponse("failed to convert raw pairing file into pairing file");
    }
}

}  // namespace

PairingFile PairingFile::fromBytes(std::span<const std::uint8_t> bytes) {
    RawPairingFile raw;
    try {
        raw = RawPairingFile::fromValue(PropertyList::readUniqueKeys(bytes));
    } catch (const std::exception& e) {
        log::warning("Unable to convert bytes to raw pairing file: " + debugQuoted(e.what()));
        throw QuellinkError::unexpectedResponse("failed to parse raw pairing file from bytes");
    }
    return convertLogged(std::move(raw));
}

PairingFile PairingFile::fromValue(const PropertyList& value) {
    RawPairingFile raw;
    try {
        raw = RawPairingFile::fromValue(value);
    } catch (const std::exception& e) {
        throw plistError(e);
    }
    return convertLogged(std::move(raw));
}

RawPairingFile PairingFile::toRaw() && {
    auto pemBytes = [](const Data& bytes, std::string_view label) {
        auto pem = ensurePemHeaders(bytes, label);
        return Data(pem.begin(), pem.end());
    };
    RawPairingFile raw;
    static_cast<PairingRecordFields&>(raw) = std::move(*this);
    for (Data* certificate : {&raw.deviceCertificate, &raw.hostCertificate, &raw.rootCertificate})
        *certificate = pemBytes(*certificate, pemCertificateLabel);
    for (Data* key : {&raw.hostPrivateKey, &raw.rootPrivateKey}) *key = pemBytes(*key, pemPrivateKeyLabel);
    return raw;
}

std::vector<std::uint8_t> PairingFile::serialize() && {
    RawPairingFile raw = std::move(*this).toRaw();
    PlistDictionary dict;
    dict.set("DeviceCertificate", std::move(raw.deviceCertificate));
    dict.set("HostPrivateKey", std::move(raw.hostPrivateKey));
    dict.set("HostCertificate", std::move(raw.hostCertificate));
    dict.set("RootPrivateKey", std::move(raw.rootPrivateKey));
    dict.set("RootCertificate", std::move(raw.rootCertificate));
    dict.set("SystemBUID", std::move(raw.systemBuid));
    dict.set("HostID", std::move(raw.hostId));
    if (raw.escrowBag) dict.set("EscrowBag", std::move(*raw.escrowBag));
    dict.set("WiFiMACAddress", std::move(raw.wifiMacAddress));
    if (raw.udid) dict.set("UDID", std::move(*raw.udid));
    std::string xml;
    try {
        xml = PropertyList(std::move(dict)).xml();
    } catch (const std::exception& e) {
        throw plistError(e);
    }
    return Data(xml.begin(), xml.end());
}

std::string PairingFile::debugText() const {
    std::string out = "PairingFile { device_certificate: " + sizeText(deviceCertificate) +
                      ", host_private_key: <redacted>, host_certificate: " + sizeText(hostCertificate) +
                      ", root_private_key: <redacted>, root_certificate: " + sizeText(rootCertificate) +
                      ", system_buid: " + debugQuoted(systemBuid) + ", host_id: " + debugQuoted(hostId) +
                      ", escrow_bag: " + (escrowBag ? "Some(" + sizeText(*escrowBag) + ")" : std::string("None")) +
                      ", wifi_mac_address: " + debugQuoted(wifiMacAddress) +
                      ", udid: " + (udid ? "Some(" + debugQuoted(*udid) + ")" : std::string("None")) + " }";
    return out;
}

}  // namespace tolvane::quellink
