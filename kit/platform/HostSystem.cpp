#include "platform/HostSystem.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

#include "foundation/Paths.h"
#include "foundation/Text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute: one value ended by a line feed.
std::optional<std::string> readAttribute(const fs::path& path) {
    auto bytes = paths::readContents(path);
    if (!bytes) return std::nullopt;
    if (!bytes->empty() && bytes->back() == '\n') bytes->pop_back();
    return bytes;
}

std::optional<long long> readInteger(const fs::path& path) {
    auto text = readAttribute(path);
    if (!text) return std::nullopt;
    const std::string value = text::trimmed(*text);
    long long number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

// A value of os-release: quoted as in a shell, with backslash escapes in
// double quotes.
std::string unquoted(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
        return std::string(value);
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::map<std::string, std::string> osRelease(const fs::path& root) {
    std::map<std::string, std::string> fields;
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        auto text = paths::readContents(root / path);
        if (!text) continue;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
            fields[text::trimmed(line.substr(0, equals))] = unquoted(text::trimmed(line.substr(equals + 1)));
        }
        break;
    }
    return fields;
}

int rankOf(ThermalState state) { return static_cast<int>(state); }

}  // namespace

HostSystem::HostSystem(fs::path root) : root_(std::move(root)) {}

fs::path HostSystem::under(const fs::path& absolute) const { return root_ / absolute.relative_path(); }

std::optional<std::string> HostSystem::hardwareModel() const {
    auto bytes = readAttribute(under("/sys/devices/virtual/dmi/id/product_name"));
    if (!bytes) return std::nullopt;
    return text::fromBytesLossy(std::string_view(*bytes).substr(0, bytes->find('\0')));
}

std::string HostSystem::modelDescription() const {
    const std::string model = hardwareModel().value_or("");
    return model.empty() ? "Intel" : model + ", Intel";
}

std::optional<std::string> HostSystem::productName() const {
    auto bytes = paths::readContents(under("/sys/firmware/devicetree/base/model"));
    if (!bytes) return std::nullopt;
    const auto first = bytes->find_first_not_of('\0');
    if (first == std::string::npos) return std::string();
    const auto last = bytes->find_last_not_of('\0');
    return text::fromBytesLossy(std::string_view(*bytes).substr(first, last - first + 1));
}

OperatingSystemVersion HostSystem::operatingSystemVersion() const {
    const auto fields = osRelease(root_);
    const auto found = fields.find("VERSION_ID");
    OperatingSystemVersion version;
    if (found == fields.end()) return version;
    int* parts[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    std::string_view rest = found->second;
    for (int* part : parts) {
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *part);
        if (ec != std::errc()) {
            *part = 0;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (rest.empty() || rest.front() != '.') break;
        rest.remove_prefix(1);
    }
    return version;
}

std::string HostSystem::operatingSystemVersionString() const {
    const auto fields = osRelease(root_);
    const auto found = fields.find("PRETTY_NAME");
    return found == fields.end() || found->second.empty() ? "Linux" : found->second;
}

std::optional<ThermalState> HostSystem::thermalState() const {
    std::error_code ec;
    fs::directory_iterator zones(under("/sys/class/thermal"), ec);
    if (ec) return std::nullopt;
    std::optional<ThermalState> hottest;
    for (const auto& zone : zones) {
        if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        const auto temperature = readInteger(zone.path() / "temp");
        if (!temperature) continue;
        ThermalState state = ThermalState::nominal;
        for (int trip = 0;; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
            const auto type = readAttribute(zone.path() / (prefix + "type"));
            if (!type) break;
            const auto limit = readInteger(zone.path() / (prefix + "temp"));
            // Unused trip points read 0 or less.
            if (!limit || *limit <= 0 || *temperature < *limit) continue;
            ThermalState reached = ThermalState::nominal;
            if (*type == "active") reached = ThermalState::fair;
            else if (*type == "passive") reached = ThermalState::serious;
            else if (*type == "hot" || *type == "critical") reached = ThermalState::critical;
            if (rankOf(reached) > rankOf(state)) state = reached;
        }
        if (!hottest || rankOf(state) > rankOf(*hottest)) hottest = state;
    }
    return hottest;
}

std::optional<std::string> HostSystem::powerProfile() const {
    auto profile = readAttribute(under("/sys/firmware/acpi/platform_profile"));
    if (!profile) return std::nullopt;
    auto trimmed = text::trimmed(*profile);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool HostSystem::isLowPowerModeEnabled() const { return powerProfile() == "low-power"; }

std::optional<std::vector<std::string>> HostSystem::activeDisplays() const {
    std::error_code ec;
    fs::directory_iterator entries(under("/sys/class/drm"), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> displays;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Connectors are "card<n>-<connector>"; "card<n>" itself is the GPU.
        if (name.rfind("card", 0) != 0 || name.find('-') == std::string::npos) continue;
        const auto status = readAttribute(entry.path() / "status");
        if (!status || *status != "connected") continue;
        const auto enabled = readAttribute(entry.path() / "enabled");
        if (enabled && *enabled != "enabled") continue;
        displays.push_back(name);
    }
    std::sort(displays.begin(), displays.end());
    return displays;
}

std::optional<DisplayMode> HostSystem::displayMode(const std::string& display) const {
    auto modes = paths::readContents(under("/sys/class/drm") / display / "modes");
    if (!modes) return std::nullopt;
    std::istringstream lines(*modes);
    std::string first;
    if (!std::getline(lines, first)) return std::nullopt;
    // "1920x1080", with an "i" after an interlaced mode.
    int width = 0;
    int height = 0;
    const char* begin = first.data();
    const char* end = first.data() + first.size();
    auto [afterWidth, widthError] = std::from_chars(begin, end, width);
    if (widthError != std::errc() || afterWidth == end || *afterWidth != 'x') return std::nullopt;
    auto [afterHeight, heightError] = std::from_chars(afterWidth + 1, end, height);
    if (heightError != std::errc() || width <= 0 || height <= 0) return std::nullopt;
    return DisplayMode{width, height, width, height, 0};
}

bool HostSystem::isBuiltInDisplay(const std::string& display) {
    const auto dash = display.find('-');
    if (dash == std::string::npos) return false;
    const std::string_view connector = std::string_view(display).substr(dash + 1);
    for (std::string_view panel : {"eDP-", "LVDS-", "DSI-"})
        if (connector.rfind(panel, 0) == 0) return true;
    return false;
}

int HostSystem::activeProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

std::uint64_t HostSystem::physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace tolvane
