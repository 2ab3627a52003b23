#pragma once
// A pairing between a host and the virtual iPhone. When the user trusts the
// host, the device makes everything with OpenSSL: a root key and
// certificate, the host's key and certificate and the device's key and
// certificate, both signed by the root. The root key is new with every
// pairing; the host's and the device's come from a few kept beside the
// programs (made once). The host's copy (the pairing record
// format usbmuxd hands out) holds no device key; the device's copy does.
#include <cstdint>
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

    // Makes a new pairing: a fresh root, kept host and device keys.
    static PairRecord make(const std::string& udid, const std::string& systemBUID,
                           const std::string& wifiMAC);

    // The host's record: DeviceCertificate, HostPrivateKey, HostCertificate,
    // RootPrivateKey, RootCertificate, SystemBUID, HostID, EscrowBag,
    // WiFiMACAddress, UDID.
    PlistDictionary hostRecord() const;
    // The device's copy: the host's record and DevicePrivateKey.
    PlistDictionary deviceRecord() const;
    // Reads either form back (a host record has no device key). Throws
    // std::runtime_error for a dictionary that is not one.
    static PairRecord fromDictionary(const PlistDictionary& dictionary);
};

}  // namespace tolvane::appledevice
