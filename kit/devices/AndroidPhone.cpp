#include "devices/AndroidPhone.h"

#include "catalog/DeviceCatalog.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

std::optional<AndroidPhone::Link> AndroidPhone::decidingLink() const {
    if (links.empty()) return std::nullopt;
    const Link* kept = &links.front();
    for (std::size_t i = 1; i < links.size(); ++i) {
        const Link& link = links[i];
        if (link.state > kept->state || (link.state == kept->state && link.isUSB && !kept->isUSB)) kept = &link;
    }
    return *kept;
}

AndroidPhone::State AndroidPhone::state() const {
    auto deciding = decidingLink();
    if (!deciding) return State::offline;
    if (deciding->isUSB) return deciding->state;
    if (deciding->state == State::offline || deciding->state == State::connecting) {
        for (const auto& link : links)
            if (link.isUSB && link.state == State::usbDataOff) return State::usbDataOff;
    }
    return deciding->state;
}

std::optional<std::string> AndroidPhone::wifiSerial() const {
    for (const auto& link : links)
        if (!link.isUSB && link.serial && link.state == State::online) return link.serial;
    return std::nullopt;
}

bool AndroidPhone::hasWiFiLink() const {
    for (const auto& link : links)
        if (!link.isUSB) return true;
    return false;
}

bool AndroidPhone::hasUsableWiFiLink() const {
    for (const auto& link : links)
        if (!link.isUSB && link.serial && link.state > State::offline) return true;
    return false;
}

std::optional<AndroidPhone::Link> AndroidPhone::activeLink() const {
    for (const auto& link : links)
        if (link.isUSB && link.state == State::online) return link;
    for (const auto& link : links)
        if (link.state == State::online) return link;
    return std::nullopt;
}

bool AndroidPhone::isUSB() const {
    if (auto active = activeLink()) return active->isUSB;
    if (state() == State::usbDataOff) {
        for (const auto& link : links)
            if (link.isUSB) return true;
        return false;
    }
    auto deciding = decidingLink();
    return deciding && deciding->isUSB;
}

bool AndroidPhone::isTablet() const {
    if (tvBuild) return false;
    if (tabletBuild) return true;
    return display && smallestWidthIsTablet(display->pixels.width, display->pixels.height,
                                            static_cast<double>(display->density));
}

std::string AndroidPhone::capitalizedBrand(std::string_view brand) {
    std::size_t begin = brand.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return "";
    std::size_t end = brand.find_last_not_of(" \t");
    std::string trimmed(brand.substr(begin, end - begin + 1));
    std::string lower = text::lowercased(trimmed);
    if (trimmed != lower && trimmed != text::uppercased(trimmed)) return trimmed;
    auto codePoints = text::toUTF32(lower);
    std::string first = text::uppercased(text::fromUTF32(codePoints.substr(0, 1)));
    return first + text::fromUTF32(std::u32string_view(codePoints).substr(1));
}

AndroidPhone::State AndroidPhone::state(std::string_view adbState) {
    if (adbState == "device") return State::online;
    if (adbState == "unauthorized") return State::unauthorized;
    if (adbState == "authorizing" || adbState == "connecting") return State::connecting;
    if (adbState.starts_with("no permissions")) return State::noPermissions;
    return State::offline;
}

std::optional<std::string> AndroidPhone::serial() const {
    auto link = activeLink();
    return link ? link->serial : std::nullopt;
}

std::optional<std::string> AndroidPhone::usbSerial() const {
    for (const auto& link : links)
        if (link.isUSB && link.serial) return link.serial;
    return std::nullopt;
}

bool AndroidPhone::offersUnpair() const {
    if (hasUsableWiFiLink()) return true;
    bool usbOnline = false;
    for (const auto& link : links) usbOnline = usbOnline || (link.isUSB && link.state == State::online);
    return hasWiFiLink() && !usbOnline;
}

std::optional<std::string> AndroidPhone::marketingName() const {
    if (marketName) return marketName;
    if (auto known = DeviceCatalog::androidModel(model, codename)) return known->name;
    return std::nullopt;
}

std::string AndroidPhone::displayName() const {
    if (deviceName && !deviceName->empty()) return *deviceName;
    return modelName();
}

std::optional<std::string> AndroidPhone::maker() const {
    const auto& maker = manufacturer ? manufacturer : brand ? brand : usbVendor;
    if (!maker) return std::nullopt;
    return text::lowercased(*maker);
}

std::string AndroidPhone::modelName() const {
    if (auto name = marketingName()) return *name;
    if (model && !model->empty()) {
        const auto& brandText = brand ? brand : manufacturer;
        if (!brandText) return *model;
        std::string b = capitalizedBrand(*brandText);
        if (text::lowercased(*model).starts_with(text::lowercased(b))) return *model;
        return b + " " + *model;
    }
    if (usbVendor) return capitalizedBrand(*usbVendor) + " Phone";
    return "Android Phone";
}

std::optional<DeviceIssue> AndroidPhone::issue() const {
    using Case = DeviceIssue::Case;
    switch (state()) {
        case State::usbDataOff: return DeviceIssue(Case::androidUSBDataOff);
        case State::usbDebuggingOff: return DeviceIssue(Case::usbDebuggingOff);
        case State::needsADB: return DeviceIssue(Case::androidToolsMissing);
        case State::noPermissions:
            return DeviceIssue::unknown(Localization::lookup(
                "adb isn't allowed to open the phone's USB connection. Install Debian's "
                "android-sdk-platform-tools-common package, which brings adb's udev rules for phones, then "
                "unplug the phone and plug it back in."));
        case State::offline: return DeviceIssue(Case::androidOffline);
        case State::connecting: return std::nullopt;
        case State::unauthorized: return DeviceIssue(Case::usbDebuggingNotAllowed);
        case State::online: return std::nullopt;
    }
    return std::nullopt;
}

std::size_t AndroidPhone::hashValue() const {
    return hashFields(id, links, deviceName, manufacturer, brand, model, codename, marketName, androidVersion,
                      apiLevel, display, tabletBuild, watchBuild, tvBuild, usbVendor);
}

}  // namespace tolvane
