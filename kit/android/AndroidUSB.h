#pragma once
// Android phones among the computer's USB devices: which makers, which
// interfaces tell a phone (and its ADB interface), and the watcher of USB
// attach and detach that the Android device source asks for a rescan.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidUSBDevice {
    std::int64_t vendorID = 0;
    std::int64_t productID = 0;
    std::optional<std::string> vendorName;   // the vendor table's name, else the device's tidied
    std::optional<std::string> productName;  // as the device gives it
    std::optional<std::string> serial;       // absent when empty
    std::optional<std::int64_t> locationID;  // the port path as a number
    bool hasADB = false;                     // USB debugging is on
    bool dataOff = false;                    // no USB interfaces at all (charge only)

    bool operator==(const AndroidUSBDevice&) const = default;
    std::size_t hashValue() const {
        return hashFields(vendorID, productID, vendorName, productName, serial, locationID, hasADB, dataOff);
    }
};

namespace AndroidUSB {

struct Interface {
    std::int64_t cls = -1;
    std::int64_t subclass = -1;
    std::int64_t proto = -1;
    std::optional<std::string> name;

    bool operator==(const Interface&) const = default;
};

// Android makers' USB vendor IDs and the names reported for them.
const std::map<std::int64_t, std::string>& vendorNames();
// The makers whose devices count as phones on weaker signs.
const std::set<std::int64_t>& phoneOnlyVendors();

// An Android phone, or none: fastboot never, ADB always, else by vendor,
// product name and interfaces.
std::optional<AndroidUSBDevice> classify(std::int64_t vendorID, std::int64_t productID,
                                         const std::optional<std::string>& vendorName,
                                         const std::optional<std::string>& productName,
                                         const std::optional<std::string>& serial,
                                         std::optional<std::int64_t> locationID,
                                         const std::vector<Interface>& interfaces);

// A port path as udev writes it ("1-2.3": bus 1, ports 2 then 3) as one
// number: the bus in the top byte, each port in the next nibble down.
std::optional<std::int64_t> locationID(const std::string& busNumber, const std::string& portPath);

// A sysfs attribute's value as udev gives it, trailing line feeds and
// spaces removed; none for no value.
std::optional<std::string> attributeText(const char* value);
// A number attribute ("18d1"): hexadecimal, all of it, else `missing`.
std::int64_t hexNumber(const std::optional<std::string>& text, std::int64_t missing);

// The line a scan logs for its devices.
std::string logLine(const std::vector<AndroidUSBDevice>& devices);

}  // namespace AndroidUSB

// The USB watcher the Android device source holds.
class AndroidUSBSource {
public:
    virtual ~AndroidUSBSource() = default;
    // The devices of the last scan; any thread.
    virtual std::vector<AndroidUSBDevice> devices() const = 0;
    // Stores the handler and listens for attach and detach; a second call
    // replaces the first.
    virtual void watch(std::function<void()> onChange) = 0;
    virtual void stopWatching() = 0;
    // Asks for a rescan (0.3 s later, bursts folded into one).
    virtual void refresh() = 0;
};

}  // namespace tolvane
