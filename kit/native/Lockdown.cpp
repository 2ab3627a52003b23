#include "native/Lockdown.h"

#include <unistd.h>

#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::Lockdown {
namespace {

constexpr std::uint32_t maxLength = 0x800000;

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
    if (const auto* error = reply.find("Error"); error && error->string())
        throw TolvaneError("lockdown: " + *error->string());
    const auto* value = reply.find("Value");
    if (value && value->dictionary()) return *value->dictionary();
    if (key && value) return PlistDictionary{{*key, *value}};
    return {};
}

PlistDictionary values(std::int64_t deviceID, const std::optional<std::string>& domain,
                       const std::optional<std::string>& key, const std::string& usbmuxAddress) {
    int fd = Usbmux::connect(deviceID, port, usbmuxAddress);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    setSocketTimeout(fd, 5);
    return values(fd, domain, key);
}

}  // namespace tolvane::Lockdown
