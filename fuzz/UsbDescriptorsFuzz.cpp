// udev's USB descriptor strings of one device, one a line, as sysfs gives
// them: vendor and product ids, manufacturer, product, serial, bus number
// and port path, then for each interface its class, subclass and protocol
// (a line each) and its name. Any strings are read, classified and logged
// without failing; a phone keeps the ids it came with, a fastboot
// interface is never a phone, and a tidied string ends in neither a line
// feed nor a space.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "android/AndroidUSB.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    std::istringstream in{std::string(fuzz::text(data, size))};
    // The next attribute; none once the lines run out, as udev gives none
    // for an attribute a device lacks.
    const auto next = [&]() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        auto text = AndroidUSB::attributeText(line.c_str());
        fuzz::check(text && !text->ends_with(' ') && !text->ends_with('\n'), "a tidied attribute");
        return text;
    };
    const auto vendor = AndroidUSB::hexNumber(next(), 0);
    const auto product = AndroidUSB::hexNumber(next(), 0);
    const auto manufacturer = next();
    const auto productName = next();
    const auto serial = next();
    const auto bus = next();
    const auto port = next();
    std::vector<AndroidUSB::Interface> interfaces;
    bool fastboot = false;
    while (in && interfaces.size() < 32) {
        AndroidUSB::Interface interface;
        interface.cls = AndroidUSB::hexNumber(next(), -1);
        interface.subclass = AndroidUSB::hexNumber(next(), -1);
        interface.proto = AndroidUSB::hexNumber(next(), -1);
        interface.name = next();
        fastboot = fastboot || (interface.cls == 255 && interface.subclass == 66 && interface.proto == 3);
        interfaces.push_back(std::move(interface));
    }
    const auto location = AndroidUSB::locationID(bus.value_or(""), port.value_or(""));
    const auto phone = AndroidUSB::classify(vendor, product, manufacturer, productName, serial, location, interfaces);
    if (phone) {
        fuzz::check(phone->vendorID == vendor && phone->productID == product, "a phone keeps its ids");
        fuzz::check(!fastboot, "a fastboot device is no phone");
        (void)AndroidUSB::logLine({*phone});
    }
    return 0;
}
