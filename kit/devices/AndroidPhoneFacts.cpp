// Reading a phone's facts out of what adb and the phone's shell print.
#include <array>
#include <charconv>
#include <vector>

#include "devices/AndroidPhone.h"
#include "devices/AndroidPhoneInfo.h"
#include "foundation/Text.h"

namespace tolvane {
namespace {

constexpr std::array<const char*, 9> marketNameKeys{
    "ro.product.marketname",      "ro.product.vendor.marketname", "ro.product.odm.marketname",
    "ro.vendor.oplus.market.name", "ro.oppo.market.name",          "ro.vivo.market.name",
    "ro.config.marketing_name",   "ro.vendor.product.display",    "ro.product.display"};

std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + separator.size();
    }
}

using text::nonEmptyPieces;

// Decimal digits with an optional sign, nothing else, within range.
std::optional<std::int64_t> strictInteger(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string trimmedBlanksAndLineBreaks(std::string_view s) {
    auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r'); };
    std::size_t begin = 0, end = s.size();
    while (begin < end && isTrimmed(s[begin])) ++begin;
    while (end > begin && isTrimmed(s[end - 1])) --end;
    return text::trimmedLineBreaks(s.substr(begin, end - begin));
}

}  // namespace

std::map<std::string, std::string> AndroidPhone::properties(std::string_view getprop) {
    std::map<std::string, std::string> values;
    for (auto line : text::nonEmptyLines(getprop)) {
        if (!line.starts_with('[')) continue;
        auto middle = line.find("]: [");
        if (middle == std::string_view::npos) continue;
        auto value = line.substr(middle + 4);
        if (value.ends_with(']')) value.remove_suffix(1);
        values[std::string(line.substr(1, middle - 1))] = std::string(value);
    }
    return values;
}

AndroidPhoneInfo::AndroidPhoneInfo(std::string_view output, std::string_view separator) {
    auto parts = split(output, separator);
    properties = AndroidPhone::properties(parts[0]);
    if (parts.size() < 2) return;
    deviceName = trimmedBlanksAndLineBreaks(parts[1]);
    if (parts.size() >= 3) {
        for (auto line : text::nonEmptyLines(parts[2])) {
            auto pieces = nonEmptyPieces(line, ':');
            if (pieces.empty()) continue;
            if (auto value = strictInteger(text::trimmedSpacesAndTabs(pieces.back()))) density = value;
        }
    }
    if (parts.size() >= 4) display = AndroidDisplay::parse(parts[3], density);
}

std::optional<std::string> AndroidPhoneInfo::property(const std::string& key) const {
    if (auto it = properties.find(key); it != properties.end()) return it->second;
    return std::nullopt;
}

bool AndroidPhoneInfo::booted() const { return property("sys.boot_completed") == "1"; }

std::optional<std::string> AndroidPhoneInfo::serialNumber() const {
    auto serial = property("ro.serialno");
    if (!serial || serial->empty()) return std::nullopt;
    return serial;
}

void AndroidPhone::apply(const std::map<std::string, std::string>& values,
                         const std::optional<std::string>& name) {
    auto value = [&](const char* key) -> std::optional<std::string> {
        if (auto it = values.find(key); it != values.end()) return it->second;
        return std::nullopt;
    };
    auto nonEmpty = [&](const char* key) -> std::optional<std::string> {
        auto v = value(key);
        return v && !v->empty() ? v : std::nullopt;
    };
    if (auto serial = nonEmpty("ro.serialno")) id = *serial;
    manufacturer = value("ro.product.manufacturer");
    brand = value("ro.product.brand");
    model = value("ro.product.model");
    codename = value("ro.product.device");
    marketName.reset();
    for (const char* key : marketNameKeys)
        if (auto v = nonEmpty(key)) {
            marketName = v;
            break;
        }
    androidVersion = nonEmpty("ro.build.version.release_or_codename");
    if (!androidVersion) androidVersion = value("ro.build.version.release");
    apiLevel.reset();
    if (auto sdk = value("ro.build.version.sdk")) apiLevel = strictInteger(*sdk);
    tabletBuild = watchBuild = tvBuild = false;
    if (auto characteristics = value("ro.build.characteristics"))
        for (auto piece : nonEmptyPieces(*characteristics, ',')) {
            tabletBuild = tabletBuild || piece == "tablet";
            watchBuild = watchBuild || piece == "watch";
            tvBuild = tvBuild || piece == "tv";
        }
    deviceName.reset();
    if (name) {
        auto trimmed = trimmedBlanksAndLineBreaks(*name);
        if (!trimmed.empty() && trimmed != "null") deviceName = trimmed;
    }
}

std::optional<std::string> AndroidPhone::wifiAddress(std::string_view routes) {
    for (auto line : text::nonEmptyLines(routes)) {
        auto pieces = nonEmptyPieces(line, ' ');
        std::size_t dev = 0;
        while (dev < pieces.size() && pieces[dev] != "dev") ++dev;
        if (dev + 1 >= pieces.size()) continue;
        if (!pieces[dev + 1].starts_with("wlan") && !pieces[dev + 1].starts_with("eth")) continue;
        std::size_t src = 0;
        while (src < pieces.size() && pieces[src] != "src") ++src;
        if (src + 1 >= pieces.size()) continue;
        if (nonEmptyPieces(pieces[src + 1], '.').size() == 4) return std::string(pieces[src + 1]);
    }
    return std::nullopt;
}

std::optional<std::string> AndroidPhone::serialNumber(std::string_view serviceName) {
    if (!serviceName.starts_with("adb-")) return std::nullopt;
    if (serviceName.find("._adb-tls-connect.") == std::string_view::npos &&
        serviceName.find("._adb._tcp") == std::string_view::npos)
        return std::nullopt;
    auto rest = serviceName.substr(4);
    rest = rest.substr(0, rest.find('.'));
    auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    return std::string(rest.substr(0, dash));
}

}  // namespace tolvane
