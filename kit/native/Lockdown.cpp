#include "native/Lockdown.h"

#include <unistd.h>

#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "platform/SocketIO.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::Lockdown {
namespace {

constexpr std::uint32_t maxLength = 0x800000;

// What of the host's pairing record the device is shown when told to
// forget it; nothing else of the record (its private keys above all) leaves.
constexpr const char* unpairKeys[] = {"DeviceCertificate", "HostCertificate", "HostID", "RootCertificate",
                                      "SystemBUID"};

// A usbmuxd tunnel to the device's lockdown port, closed with the object.
class Tunnel {
public:
    Tunnel(std::int64_t deviceID, const std::string& usbmuxAddress) : fd_(Usbmux::connect(deviceID, port, usbmuxAddress)) {
        setSocketTimeout(fd_, 5);
    }
    ~Tunnel() { ::close(fd_); }
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void throwOnError(const PlistDictionary& reply) {
    if (const auto* error = reply.find("Error"); error && error->string())
        throw TolvaneError("lockdown: " + *error->string());
}

std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

}  // namespace

void sendMessage(int fd, const PlistDictionary& message) {
    std::string payload = PropertyList(message).xml();
    auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame{
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    writeAll(fd, frame);
}

PlistDictionary readMessage(int fd) {
    auto length = bigEndian(readExactly(fd, 4));
    if (length == 0 || length >= maxLength)
        throw TolvaneError("lockdown: bad length " + std::to_string(length));
    auto value = PropertyList::read(readExactly(fd, length));
    if (auto* dictionary = value.dictionary()) return std::move(*dictionary);
    return {};
}

PlistDictionary values(int fd, const std::optional<std::string>& domain,
                       const std::optional<std::string>& key) {
    PlistDictionary request{{"Label", "tolvane"}, {"Request", "GetValue"}};
    if (domain) request.set("Domain", *domain);
    if (key) request.set("Key", *key);
    sendMessage(fd, request);
    auto reply = readMessage(fd);
    throwOnError(reply);
    const auto* value = reply.find("Value");
    if (value && value->dictionary()) return *value->dictionary();
    if (key && value) return PlistDictionary{{*key, *value}};
    return {};
}

PlistDictionary values(std::int64_t deviceID, const std::optional<std::string>& domain,
                       const std::optional<std::string>& key, const std::string& usbmuxAddress) {
    Tunnel tunnel(deviceID, usbmuxAddress);
    return values(tunnel.fd(), domain, key);
}

void tellUnpair(int fd, const PlistDictionary& pairRecord) {
    PlistDictionary shown;
    for (const char* key : unpairKeys)
        if (const auto* value = pairRecord.find(key)) shown.set(key, *value);
    sendMessage(fd, PlistDictionary{{"Label", "tolvane"},
                                    {"Request", "Unpair"},
                                    {"ProtocolVersion", "2"},
                                    {"PairRecord", std::move(shown)}});
    throwOnError(readMessage(fd));
}

void unpair(const std::string& udid, std::optional<std::int64_t> deviceID, const std::string& usbmuxAddress) {
    PlistDictionary record;
    try {
        record = Usbmux::readPairRecord(udid, usbmuxAddress);
    } catch (const std::exception&) {
        return;  // never paired, or already forgotten
    }
    if (deviceID) {
        try {
            Tunnel tunnel(*deviceID, usbmuxAddress);
            tellUnpair(tunnel.fd(), record);
        } catch (const std::exception& error) {
            Log::error("[" + udid + "] the device didn't unpair: " + displayDescription(error));
        }
    }
    Usbmux::deletePairRecord(udid, usbmuxAddress);
}

}  // namespace tolvane::Lockdown
