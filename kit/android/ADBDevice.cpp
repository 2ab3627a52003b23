#include "android/ADBDevice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "foundation/Text.h"

namespace tolvane {
namespace {

constexpr std::array<std::string_view, 13> stateWords{"device",   "unauthorized", "offline", "authorizing", "connecting",
                                                      "detached", "bootloader",   "recovery", "rescue",     "sideload",
                                                      "host",     "unknown",      "no"};

bool isStateWord(std::string_view word) {
    return std::find(stateWords.begin(), stateWords.end(), word) != stateWords.end();
}

std::optional<ADBDevice> entry(std::string_view line) {
    auto words = text::blankSeparatedWords(line);
    if (words.size() < 2) return std::nullopt;
    if (line.starts_with("List of devices") || line.starts_with("*") || line.starts_with("adb server"))
        return std::nullopt;
    std::size_t stateStart = 1;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (isStateWord(words[i])) {
            stateStart = i;
            break;
        }
    std::size_t stateEnd = stateStart;
    while (stateEnd < words.size() && words[stateEnd].find(':') == std::string_view::npos) ++stateEnd;

    ADBDevice device;
    const std::span<const std::string_view> all(words);
    device.serial = text::joined(all.subspan(0, stateStart), " ");
    device.state = text::joined(all.subspan(stateStart, stateEnd - stateStart), " ");
    std::map<std::string, std::string, std::less<>> values;
    for (std::size_t i = stateStart; i < words.size(); ++i) {
        auto colon = words[i].find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == words[i].size()) continue;
        values[std::string(words[i].substr(0, colon))] = std::string(words[i].substr(colon + 1));
    }
    auto value = [&](std::string_view key) -> std::optional<std::string> {
        if (auto it = values.find(key); it != values.end()) return it->second;
        return std::nullopt;
    };
    device.model = value("model");
    device.product = value("product");
    device.transportID = value("transport_id");
    device.usbPath = value("usb");
    return device;
}

}  // namespace

std::optional<std::int64_t> ADB::decimal(std::string_view text) { return text::decimalInteger(text); }

std::optional<std::int64_t> ADBDevice::consolePort() const {
    if (!isEmulator()) return std::nullopt;
    std::string_view rest(serial);
    rest.remove_prefix(9);
    if (rest.empty() || rest.front() == '-' || rest.front() == '+') return std::nullopt;
    return ADB::decimal(rest);
}

std::optional<std::int64_t> ADBDevice::usbLocationID() const {
    if (!usbPath) return std::nullopt;
    std::string_view path(*usbPath);
    if (path.ends_with('X')) path.remove_suffix(1);
    return ADB::decimal(path);
}

bool ADBDevice::isNetwork() const {
    if (isEmulator() || usbPath) return false;
    return serial.find(':') != std::string::npos || serial.find("._adb-tls-connect.") != std::string::npos ||
           serial.find("._adb._tcp") != std::string::npos;
}

std::vector<ADBDevice> ADB::devices(std::string_view list) {
    std::vector<ADBDevice> devices;
    for (auto line : text::nonEmptyLines(list))
        if (auto device = entry(line)) devices.push_back(std::move(*device));
    return devices;
}

}  // namespace tolvane
