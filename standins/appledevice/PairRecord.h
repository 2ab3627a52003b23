#pragma once
// A pairing between a host and the virtual iPhone. When the user trusts the
// host, the device makes everything with OpenSSL: a root key and
// certificate, the host's key and certificate and the device's key and
// certificate, both signed by the root. The root key is new with every
// pairing; the host's comes from a few kept beside the programs (made
// once), the device's is its own for life. A host may also make the
// pairing itself (lockdown's Pair): it reads the device's public key, makes
// the root, its own and the device's certificates, and offers them without
// their private keys. The host's copy (the pairing record format usbmuxd
// hands out) holds no device key; the device's copy does, and none of the
// host's keys when the host made the pairing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

struct PairRecord {
    std::string hostID;  // upper-case UUID
    std::string systemBUID;
    std::string wifiMACAddress;
    std::string udid;
    // PEM texts.
    std::string rootCertificate;
    std::string rootPrivateKey;
    std::string hostCertificate;
    std::string hostPrivateKey;
    std::string deviceCertificate;
    std::string devicePrivateKey;
    std::vector<std::uint8_t> escrowBag;

    // Makes a new pairing: a fresh root, a kept host key, and the device's
    // key (PEM; when empty, a kept key other than the host's).
    static PairRecord make(const std::string& udid, const std::string& systemBUID,
                           const std::string& wifiMAC, const std::string& devicePrivateKey = {});

    // The host's record: DeviceCertificate, HostPrivateKey, HostCertificate,
    // RootPrivateKey, RootCertificate, SystemBUID, HostID, EscrowBag,
    // WiFiMACAddress, UDID.
    PlistDictionary hostRecord() const;
    // The device's copy: the host's record and DevicePrivateKey.
    PlistDictionary deviceRecord() const;
    // Reads either form back (a host record has no device key). Throws
    // std::runtime_error for a dictionary that is not one.
    static PairRecord fromDictionary(const PlistDictionary& dictionary);
    // The record a host offers with Pair: DeviceCertificate,
    // HostCertificate, RootCertificate, HostID and SystemBUID (WiFiMACAddress
    // if it says), no private key. Throws std::runtime_error for one that
    // lacks any of them or whose certificates don't read.
    static PairRecord offered(const PlistDictionary& dictionary);
};

// The device's own private key (PEM), kept in `file`: the one it holds, or
// one drawn from the kept keys and written there on a first start.
std::string deviceKeyIn(const std::filesystem::path& file);
// The public half of a private key as the device tells it (DevicePublicKey):
// PEM of the PKCS#1 form, "-----BEGIN RSA PUBLIC KEY-----".
std::string rsaPublicKeyPem(const std::string& privateKeyPem);
// Whether the certificate (PEM) certifies the key (PEM) of the private one.
bool certifiesKey(const std::string& certificatePem, const std::string& privateKeyPem);

}  // namespace tolvane::appledevice
