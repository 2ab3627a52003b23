#pragma once
// One real Android phone, reached by its cable, over Wi-Fi, or both.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/AndroidDisplay.h"
#include "devices/DeviceIssue.h"
#include "foundation/EnumTable.h"

namespace tolvane {

struct AndroidPhone {
    // Ordered by readiness: wherever links compete the higher state wins.
    enum class State {
        usbDataOff = 0,       // on USB in a charge-only mode
        usbDebuggingOff = 1,  // on USB with data, no ADB interface
        needsADB = 2,         // ADB interface present, adb missing
        noPermissions = 3,    // adb may not open the USB connection
        offline = 4,
        connecting = 5,
        unauthorized = 6,     // the phone hasn't allowed this computer
        online = 7,
    };

    // One way of reaching the phone.
    struct Link {
        bool isUSB = false;
        std::optional<std::string> serial;  // adb's serial; absent for a USB link adb doesn't list
        State state = State::offline;

        bool operator==(const Link&) const = default;
        std::size_t hashValue() const { return hashFields(isUSB, serial, state); }
    };

    std::string id;           // the phone's identity across its links
    std::vector<Link> links;  // in the order the source lists them
    std::optional<std::string> deviceName;
    std::optional<std::string> manufacturer;
    std::optional<std::string> brand;
    std::optional<std::string> model;
    std::optional<std::string> codename;
    std::optional<std::string> marketName;
    std::optional<std::string> androidVersion;
    std::optional<std::int64_t> apiLevel;
    std::optional<AndroidDisplay> display;
    bool tabletBuild = false;
    bool watchBuild = false;
    bool tvBuild = false;
    std::optional<std::string> usbVendor;

    // adb's state word: "device" online, "unauthorized", "authorizing" and
    // "connecting" connecting, "no permissions…" noPermissions, anything else
    // (and "offline") offline.
    static State state(std::string_view adbState);

    AndroidPhone() = default;
    AndroidPhone(std::string id, std::vector<Link> links) : id(std::move(id)), links(std::move(links)) {}

    // The link whose state is the phone's: the highest state, a USB link
    // beating a Wi-Fi link of the same state, else the earliest.
    std::optional<Link> decidingLink() const;
    State state() const;
    // The link used to talk to the phone: the first online USB link, else the
    // first online link.
    std::optional<Link> activeLink() const;
    // The active link's serial.
    std::optional<std::string> serial() const;
    // The serial of the first USB link that has one, whatever its state.
    std::optional<std::string> usbSerial() const;
    // adb's serial of the first online Wi-Fi link; none without one.
    std::optional<std::string> wifiSerial() const;
    // Whether the phone is reached over Wi-Fi in any state.
    bool hasWiFiLink() const;
    // Whether adb lists a Wi-Fi link that isn't offline: online, or on its
    // way there (connecting, or waiting for the phone to allow this computer).
    bool hasUsableWiFiLink() const;
    // Whether the phone counts as attached by cable.
    bool isUSB() const;
    // Never with a TV build; a tablet build; or a display whose shorter side
    // has at least 600 density-independent pixels.
    bool isTablet() const;
    // Whether the app offers to forget the phone's Wi-Fi connection.
    bool offersUnpair() const;
    // The maker's marketing name, else the catalog's name of the model.
    std::optional<std::string> marketingName() const;
    // A name for the phone's model; never empty.
    std::string modelName() const;
    // The user's name for the phone when it has one, else modelName.
    std::string displayName() const;
    // manufacturer, brand or USB vendor, lower-cased.
    std::optional<std::string> maker() const;

    // ---- Facts from adb output

    // getprop's "[key]: [value]" lines; other lines skipped.
    static std::map<std::string, std::string> properties(std::string_view getprop);
    // Takes identity, names, version and build flags from the properties and
    // the device-name setting; links, display and usbVendor stay.
    void apply(const std::map<std::string, std::string>& properties, const std::optional<std::string>& deviceName);
    // The Wi-Fi (wlan*, eth*) source address in "ip route" output.
    static std::optional<std::string> wifiAddress(std::string_view routes);
    // The phone's serial in an adb mDNS service name
    // ("adb-<serial>-<id>._adb-tls-connect._tcp").
    static std::optional<std::string> serialNumber(std::string_view serviceName);
    // What keeps the phone from being used.
    std::optional<DeviceIssue> issue() const;

    // A maker's name tidied: "xiaomi" → "Xiaomi", "HUAWEI" → "Huawei";
    // mixed case is kept.
    static std::string capitalizedBrand(std::string_view brand);

    bool operator==(const AndroidPhone&) const = default;
    std::size_t hashValue() const;
};

// Case names, as log lines write the state.
template <>
struct EnumTraits<AndroidPhone::State> {
    using E = AndroidPhone::State;
    static constexpr EnumTable<E, std::string_view, 8> table{{{
        {E::usbDataOff, "usbDataOff"},
        {E::usbDebuggingOff, "usbDebuggingOff"},
        {E::needsADB, "needsADB"},
        {E::noPermissions, "noPermissions"},
        {E::offline, "offline"},
        {E::connecting, "connecting"},
        {E::unauthorized, "unauthorized"},
        {E::online, "online"},
    }}};
};

}  // namespace tolvane
