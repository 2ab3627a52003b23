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

// Where the daemon listens: the environment variable
// USBMUXD_SOCKET_ADDRESS when it is set and not empty, else
// "/var/run/usbmuxd". An address is written as other usbmuxd clients write
// it: a path of a Unix socket, "UNIX:" followed by one, or a numeric IP
// address and a port ("127.0.0.1:27015", "[::1]:27015"); host names are
// not looked up.
std::string defaultAddress();

// A connected stream socket to the daemon at `address`, owned by the
// caller. An address that names no socket fails with a text that says the
// forms it may take.
int openConnection(const std::string& address);
// Sends one request; "ClientVersionString", "ProgName" and
// "kLibUSBMuxVersion" are added (or replaced) first.
void sendRequest(int fd, PlistDictionary request);
// Reads one message, blocking until it is whole or the socket fails.
PlistDictionary readMessage(int fd);

// A device description of a listing entry or an "Attached" notice; nothing
// without an integer "DeviceID" or a string "SerialNumber".
std::optional<Device> parseDevice(const PlistDictionary& message);

std::vector<Device> listDevices(const std::string& address = defaultAddress());
// The Mac's pairing record of a device.
PlistDictionary readPairRecord(const std::string& udid, const std::string& address = defaultAddress());
// A socket that carries the byte stream of a TCP port on the device; the
// caller owns and closes it.
int connect(std::int64_t deviceID, std::uint16_t port, const std::string& address = defaultAddress());
void deletePairRecord(const std::string& udid, const std::string& address = defaultAddress());

}  // namespace tolvane::Usbmux
