/*
 * Decides from a USB device's IDs, names and interfaces whether it is an Android phone, and turns
 * the text attributes of such a device into numbers and strings. `classify` does the deciding,
 * from the strongest sign to the weakest, with two vendor tables behind it. The parsing helpers
 * report bad input by an absent value or the caller's fallback instead of throwing. Nothing here
 * keeps state apart from the two tables, which are built on first use and never change.
 */
#include "android/AndroidUSB.h"

#include <algorithm>

#include "devices/AndroidPhone.h"
#include "foundation/Text.h"

namespace tolvane::AndroidUSB {
namespace {

bool is(const Interface& i, std::int64_t cls, std::optional<std::int64_t> subclass = std::nullopt,
        std::optional<std::int64_t> proto = std::nullopt) {
    // An absent subclass or protocol matches any value, so `is(i, 2)` tests the class alone.
    return i.cls == cls && (!subclass || i.subclass == *subclass) && (!proto || i.proto == *proto);
}

bool isStillImage(const Interface& i) { return is(i, 6, 1, 1); }
bool isMediaTransfer(const Interface& i) {
    // The numbers alone don't settle it, so the interface must also be named "mtp", in any letter
    // case. One without a name doesn't match.
    return is(i, 255, 255) && i.name && text::lowercased(*i.name) == "mtp";
}

}  // namespace

const std::map<std::int64_t, std::string>& vendorNames() {
    // A vendor missing here is recognised only through its ADB interface, since `classify` turns
    // other unknown vendors away. One maker may have several IDs.
    static const std::map<std::int64_t, std::string> names{
        {0x18D1, "Google"},  {0x04E8, "Samsung"},  {0x2717, "Xiaomi"},    {0x2A70, "OnePlus"}, {0x22D9, "OPPO"},
        {0x2D95, "vivo"},    {0x22B8, "Motorola"}, {0x12D1, "Huawei"},    {0x339B, "Honor"},   {0x0FCE, "Sony"},
        {0x1004, "LG"},      {0x0BB4, "HTC"},      {0x0B05, "ASUS"},      {0x17EF, "Lenovo"},  {0x19D2, "ZTE"},
        {0x2E04, "Nokia"},   {0x2AE5, "Fairphone"}, {0x1BBB, "TCL"},      {0x04DD, "Sharp"},   {0x0482, "Kyocera"},
        {0x2A45, "Meizu"},   {0x1EBF, "Nothing"},  {0x2B4C, "Nothing"},   {0x2E17, "Essential"},
        {0x05C6, "Qualcomm"}, {0x0E8D, "MediaTek"}, {0x1D45, "Realme"},
    };
    return names;
}

const std::set<std::int64_t>& phoneOnlyVendors() {
    // Each ID here must also be in `vendorNames`: `classify` rejects unknown vendors before it
    // looks at this set, so an ID listed only here would have no effect.
    static const std::set<std::int64_t> vendors{0x18D1, 0x2717, 0x2A70, 0x22D9, 0x2D95, 0x22B8,
                                                0x339B, 0x1EBF, 0x2B4C, 0x2AE5, 0x2E17, 0x1D45};
    return vendors;
}

std::optional<AndroidUSBDevice> classify(std::int64_t vendorID, std::int64_t productID,
                                         const std::optional<std::string>& vendorName,
                                         const std::optional<std::string>& productName,
                                         const std::optional<std::string>& serial,
                                         std::optional<std::int64_t> locationID,
                                         const std::vector<Interface>& interfaces) {
    auto any = [&](auto predicate) { return std::any_of(interfaces.begin(), interfaces.end(), predicate); };
    // Must come before the ADB test, so that a device showing a fastboot interface is left out
    // even if it shows ADB too.
    if (any([](const Interface& i) { return is(i, 255, 66, 3); })) return std::nullopt;
    const bool hasADB = any([](const Interface& i) { return is(i, 255, 66, 1); });
    const auto& names = vendorNames();
    const auto known = names.find(vendorID);
    bool phone = hasADB;
    if (!phone && known == names.end()) return std::nullopt;
    // For a known vendor, "android" anywhere in the product name is enough, whatever the
    // interfaces.
    if (!phone && productName && text::lowercased(*productName).find("android") != std::string::npos) phone = true;
    // A phone-only maker's device counts even with no interfaces, as when it only charges. For a
    // maker outside the set, such as 0x04E8, no interfaces means no phone unless the product name
    // says so.
    if (!phone && phoneOnlyVendors().contains(vendorID))
        phone = interfaces.empty() || any([](const Interface& i) {
                    return isStillImage(i) || isMediaTransfer(i) || is(i, 1, 3) || is(i, 2) || is(i, 10) ||
                           is(i, 224, 1) || is(i, 239, 4);
                });
    // Makers that also sell other devices need a picture or media transfer interface.
    if (!phone) phone = any([](const Interface& i) { return isStillImage(i) || isMediaTransfer(i); });
    if (!phone) return std::nullopt;

    AndroidUSBDevice device;
    device.vendorID = vendorID;
    device.productID = productID;
    if (known != names.end())
        device.vendorName = known->second;
    else if (vendorName)
        device.vendorName = AndroidPhone::capitalizedBrand(*vendorName);
    device.productName = productName;
    if (serial && !serial->empty()) device.serial = serial;
    device.locationID = locationID;
    device.hasADB = hasADB;
    device.dataOff = interfaces.empty();
    return device;
}

std::optional<std::string> attributeText(const char* value) {
    if (!value) return std::nullopt;
    // Only the end is trimmed. A value of nothing but line feeds and spaces becomes an empty
    // string, not none.
    std::string text(value);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::int64_t hexNumber(const std::optional<std::string>& text, std::int64_t missing) {
    if (!text || text->empty()) return missing;
    try {
        std::size_t used = 0;
        auto value = std::stoll(*text, &used, 16);
        // `stoll` stops at the first character it can't use, so the count shows whether the whole
        // text was a number: "18d1" gives 6353, "18d1 x" gives `missing`. Text without digits and
        // overflow throw, and end up there too.
        return used == text->size() ? value : missing;
    } catch (...) {
        return missing;
    }
}

std::optional<std::int64_t> locationID(const std::string& busNumber, const std::string& portPath) {
    auto bus = text::trimmed(busNumber);
    std::int64_t value = 0;
    try {
        std::size_t used = 0;
        value = std::stoll(bus, &used);
        // The limit of 255 keeps the bus within the one byte it gets.
        if (used != bus.size() || value < 0 || value > 255) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // For bus "1" and path "1-2.3": 1 << 24 is 0x01000000, port 2 at shift 20 adds 0x00200000,
    // port 3 at shift 16 adds 0x00030000, together 0x01230000.
    std::int64_t location = value << 24;
    auto ports = portPath.substr(portPath.find('-') == std::string::npos ? 0 : portPath.find('-') + 1);
    int shift = 20;
    std::size_t start = 0;
    // Six ports fit, at shifts 20 down to 0, and deeper ones are ignored. An empty port list
    // leaves just the bus.
    while (start < ports.size() && shift >= 0) {
        auto dot = ports.find('.', start);
        if (dot == std::string::npos) dot = ports.size();
        try {
            auto port = std::stoll(ports.substr(start, dot - start));
            // A port above 15 is stored as 15, so that it can't spill into its neighbour's nibble.
            location |= (std::min<std::int64_t>(port, 15) & 0xF) << shift;
        } catch (...) {
            return std::nullopt;
        }
        shift -= 4;
        start = dot + 1;
    }
    return location;
}

std::string logLine(const std::vector<AndroidUSBDevice>& devices) {
    if (devices.empty()) return "USB: no Android devices";
    std::string line = "USB: ";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) line += ", ";
        line += devices[i].vendorName.value_or("?") + " " + devices[i].productName.value_or("?") +
                (devices[i].hasADB ? " (USB debugging on)" : " (USB debugging off)");
    }
    return line;
}

}  // namespace tolvane::AndroidUSB
