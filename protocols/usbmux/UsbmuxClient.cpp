#include "protocols/usbmux/UsbmuxClient.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/HostWords.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "protocols/usbmux/DaemonSocket.h"
#include "protocols/usbmux/UsbmuxFrame.h"

namespace tolvane::Usbmux {

namespace {

// Closes the connection on every path out of a call unless it is handed on.
class Connection {
public:
    explicit Connection(const std::string& address) : fd_(openConnection(address)) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

PlistDictionary exchange(int fd, PlistDictionary request) {
    sendRequest(fd, std::move(request));
    return readMessage(fd);
}

// A reply's result code: "Number" when it is an integer, else -1.
std::int64_t resultCode(const PlistDictionary& reply) {
    const PropertyList* number = reply.find("Number");
    auto code = number ? number->int64() : std::nullopt;
    return code.value_or(-1);
}

}  // namespace

std::string defaultAddress() { return namedDaemonAddress().value_or(systemDaemonPath); }

int openConnection(const std::string& address) {
    const auto target = daemonSocket(address);
    const int fd = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TolvaneError("usbmuxd: socket() failed (" + std::to_string(errno) + ")");
    int failure = 0;
    if (target.pathTooLong) {
        failure = ENAMETOOLONG;
    } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::close(fd);
        throw TolvaneError::localized(
            LocalizedString("usbmuxd is not reachable (%@). Is usbmuxd running on " TOLVANE_THIS_COMPUTER "?",
                            {std::to_string(failure)}));
    }
    return fd;
}

void sendRequest(int fd, PlistDictionary request) {
    request.set("ClientVersionString", "tolvane");
    request.set("ProgName", "Tolvane");
    request.set("kLibUSBMuxVersion", 3);
    writeAll(fd, encodeMessage(request, 1));
}

PlistDictionary readMessage(int fd) {
    FrameReader reader;
    for (;;) {
        auto messages = reader.feed(readExactly(fd, reader.missing()));
        if (!messages.empty()) return std::move(messages.front());
    }
}

std::optional<Device> parseDevice(const PlistDictionary& message) {
    const PropertyList* properties = message.find("Properties");
    const PlistDictionary& p =
        properties && properties->dictionary() ? *properties->dictionary() : message;
    auto integerAt = [](const PlistDictionary& d, std::string_view key) -> std::optional<std::int64_t> {
        const PropertyList* v = d.find(key);
        return v ? v->int64() : std::nullopt;
    };
    auto deviceID = integerAt(p, "DeviceID");
    if (!deviceID) deviceID = integerAt(message, "DeviceID");
    const PropertyList* serial = p.find("SerialNumber");
    if (!deviceID || !serial || !serial->string()) return std::nullopt;
    const PropertyList* type = p.find("ConnectionType");
    const bool usb = type && type->string() && *type->string() == "USB";
    return Device{*deviceID, *serial->string(), usb ? ConnectionType::usb : ConnectionType::network,
                  integerAt(p, "ProductID")};
}

std::vector<Device> listDevices(const std::string& address) {
    Connection connection(address);
    setSocketTimeout(connection.fd(), 3);
    const PlistDictionary reply = exchange(connection.fd(), PlistDictionary{{"MessageType", "ListDevices"}});
    std::vector<Device> devices;
    const PropertyList* list = reply.find("DeviceList");
    if (!list || !list->array()) return devices;
    for (const auto& entry : *list->array())
        if (!entry.dictionary()) return devices;
    for (const auto& entry : *list->array())
        if (auto device = parseDevice(*entry.dictionary())) devices.push_back(std::move(*device));
    return devices;
}

PlistDictionary readPairRecord(const std::string& udid, const std::string& address) {
    Connection connection(address);
    const PlistDictionary reply =
        exchange(connection.fd(), PlistDictionary{{"MessageType", "ReadPairRecord"}, {"PairRecordID", udid}});
    if (const PropertyList* record = reply.find("PairRecordData"); record && record->data()) {
        PropertyList value = PropertyList::read(*record->data());
        if (PlistDictionary* dict = value.dictionary()) return std::move(*dict);
    }
    throw TolvaneError(TOLVANE_THIS_COMPUTER_CAPITALISED
                       " has no pairing record for the device. Unlock it and tap Trust.");
}

int connect(std::int64_t deviceID, std::uint16_t port, const std::string& address) {
    Connection connection(address);
    setSocketTimeout(connection.fd(), 10);
    // The port goes in network byte order, read as a host number.
    const auto swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    const PlistDictionary reply = exchange(
        connection.fd(), PlistDictionary{{"MessageType", "Connect"}, {"DeviceID", deviceID}, {"PortNumber", swapped}});
    const std::int64_t code = resultCode(reply);
    if (code == 0) return connection.release();
    if (code == 3) throw TolvaneError("Port " + std::to_string(port) + " on the device refused the connection");
    throw TolvaneError("usbmuxd connect failed (" + std::to_string(code) + ")");
}

void deletePairRecord(const std::string& udid, const std::string& address) {
    Connection connection(address);
    const PlistDictionary reply =
        exchange(connection.fd(), PlistDictionary{{"MessageType", "DeletePairRecord"}, {"PairRecordID", udid}});
    const std::int64_t code = resultCode(reply);
    if (code != 0)
        throw TolvaneError::localized(
            LocalizedString("usbmuxd couldn't delete the pairing record (%@)", {std::to_string(code)}));
}

}  // namespace tolvane::Usbmux
