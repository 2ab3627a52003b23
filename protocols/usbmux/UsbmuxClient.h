#pragma once
// The framework's own usbmuxd client: blocking calls that each open a fresh
// connection to the daemon, send one request and read one reply. Callers run
// them off the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/usbmux/Usbmux.h"

namespace tolvane::Usbmux {

// Where the daemon listens: "/var/run/usbmuxd", or the path in the
// environment variable USBMUXD_SOCKET_ADDRESS when that names one (a value
// with ":" names a TCP address, which this client does not speak).
std::string defaultSocketPath();

// A connected stream socket to the daemon, owned by the caller.
int openConnection(const std::string& socketPath);
// Sends one request; "ClientVersionString", "ProgName" and
// "kLibUSBMuxVersion" are added (or replaced) first.
void sendRequest(int fd, PlistDictionary request);
// Reads one message, blocking until it is whole or the socket fails.
PlistDictionary readMessage(int fd);

// A device description of a listing entry or an "Attached" notice; nothing
// without an integer "DeviceID" or a string "SerialNumber".
std::optional<Device> parseDevice(const PlistDictionary& message);

std::vector<Device> listDevices(const std::string& socketPath = defaultSocketPath());
// The Mac's pairing record of a device.
PlistDictionary readPairRecord(const std::string& udid, const std::string& socketPath = defaultSocketPath());
// A socket that carries the byte stream of a TCP port on the device; the
// caller owns and closes it.
int connect(std::int64_t deviceID, std::uint16_t port, const std::string& socketPath = defaultSocketPath());
void deletePairRecord(const std::string& udid, const std::string& socketPath = defaultSocketPath());

}  // namespace tolvane::Usbmux
