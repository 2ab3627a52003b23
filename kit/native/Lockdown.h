#pragma once
// Reading values of a device, and telling it to forget this computer, over a
// plain lockdown connection (no session, no TLS), through a usbmuxd tunnel
// to the device's lockdown port. Every
// message either way is a 4-byte big-endian length and that many bytes of
// property list; requests go out as XML.
#include <cstdint>
#include <optional>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::Lockdown {

constexpr std::uint16_t port = 62078;

// The values of a domain (the default one when none is given): all of them,
// or with a key only that one, as a one-entry dictionary under the key.
// Fails with "lockdown: " and the device's error text when it answers one,
// and with the tunnel's error when the device can't be reached. Blocks for
// at most the usbmuxd and 5-second lockdown time-outs.
PlistDictionary values(std::int64_t deviceID, const std::optional<std::string>& domain,
                       const std::optional<std::string>& key, const std::string& usbmuxAddress);

// The same exchange over a lockdown stream that is already open.
PlistDictionary values(int fd, const std::optional<std::string>& domain,
                       const std::optional<std::string>& key);

// Unpairs a device from this computer: when usbmuxd holds a pairing record
// for the UDID, the device (reached through `deviceID`, when there is one)
// is told to forget the pairing, then the record is deleted. The device's
// refusal or silence is logged and ignored, so this computer forgets the
// device either way; only a failed deletion of the record throws. Without
// a record there is nothing to unpair and nothing happens.
void unpair(const std::string& udid, std::optional<std::int64_t> deviceID, const std::string& usbmuxAddress);

// The device's part of unpairing over a lockdown stream that is already
// open: an "Unpair" request with the entries of `pairRecord` the device
// needs (its certificates, the host's and the root's, HostID and
// SystemBUID). Fails with "lockdown: " and the device's error text.
void tellUnpair(int fd, const PlistDictionary& pairRecord);

// One message: sent whole; read with its length checked (more than 0, less
// than 8 MiB). A reply that is no dictionary reads as an empty one.
void sendMessage(int fd, const PlistDictionary& message);
PlistDictionary readMessage(int fd);

}  // namespace tolvane::Lockdown
