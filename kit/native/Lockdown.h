#pragma once
// Reading values of a device over a plain lockdown connection (no session,
// no TLS), through a usbmuxd tunnel to the device's lockdown port. Every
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

// One message: sent whole; read with its length checked (more than 0, less
// than 8 MiB). A reply that is no dictionary reads as an empty one.
void sendMessage(int fd, const PlistDictionary& message);
PlistDictionary readMessage(int fd);

}  // namespace tolvane::Lockdown
