#include "Catalog.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tolvane::standin {

using nlohmann::json;

namespace {

// Sixteen bits of major version, then eight each for minor and patch: 18.3.0 becomes 18 * 65536 +
// 3 * 256 = 1180416. Minor and patch must stay below 256 or they spill into the part above.
constexpr std::uint32_t packed(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return major << 16 | minor << 8 | patch;
}

// One device type. The key completes the identifier, while the name also serves as the bundle's
// file name, so neither can change without moving a path or an identifier that others may hold.
struct TypeRow {
    const char* key;  // the identifier's last piece
    const char* name;
    // Must be spelled exactly as in RuntimeRow's families; a type whose family matches no runtime
    // row is listed in no runtime's supported types.
    const char* family;
    const char* model;
    std::uint32_t minVersion;
};

// The order here is the order of defaultDeviceTypes and of each runtime's supported types.
constexpr TypeRow typeRows[] = {
    {"iPhone-17-Pro", "iPhone 17 Pro", "iPhone", "iPhone18,1", packed(26, 0, 0)},
    {"iPhone-17-Pro-Max", "iPhone 17 Pro Max", "iPhone", "iPhone18,2", packed(26, 0, 0)},
    {"iPhone-17", "iPhone 17", "iPhone", "iPhone18,3", packed(26, 0, 0)},
    {"iPhone-16e", "iPhone 16e", "iPhone", "iPhone17,5", packed(18, 3, 0)},
    // The foldable: a cover display and a larger inner one on a hinge.
    {"iPhone-Duo", "iPhone Duo", "iPhone", "iPhone19,4", packed(27, 0, 0)},
    {"iPad-Pro-11-inch-M5", "iPad Pro 11-inch (M5)", "iPad", "iPad17,1", packed(26, 0, 0)},
    {"iPad-A16", "iPad (A16)", "iPad", "iPad15,7", packed(18, 4, 0)},
    {"Apple-Watch-Series-11-46mm", "Apple Watch Series 11 (46mm)", "Apple Watch", "Watch7,18", packed(26, 0, 0)},
    {"Apple-TV-4K-3rd-generation-4K", "Apple TV 4K (3rd generation)", "Apple TV", "AppleTV14,1",
     packed(16, 1, 0)},
    {"Apple-Vision-Pro", "Apple Vision Pro", "Apple Vision", "RealityDevice14,1", packed(1, 0, 0)},
};

// Both prefixes end in a dot, so a row's key is appended as it stands.
constexpr const char* typePrefix = "com.apple.CoreSimulator.SimDeviceType.";
constexpr const char* runtimePrefix = "com.apple.CoreSimulator.SimRuntime.";

// The version strings are the packed numbers taken apart again: 1180416 gives 18, 3 and 0, hence
// "18.3.0". The maximum is all 32 bits set, which reads as 65535.255.255 and so sets no upper
// bound.
json deviceTypeEntry(const TypeRow& row) {
    std::string identifier = std::string(typePrefix) + row.key;
    return json{
        {"bundlePath", std::string("/Library/Developer/CoreSimulator/Profiles/DeviceTypes/") + row.name +
                           ".simdevicetype"},
        {"identifier", identifier},
        {"maxRuntimeVersion", 4294967295u},
        {"maxRuntimeVersionString", "65535.255.255"},
        {"minRuntimeVersion", row.minVersion},
        {"minRuntimeVersionString",
         std::to_string(row.minVersion >> 16) + "." + std::to_string(row.minVersion >> 8 & 0xFF) + "." +
             std::to_string(row.minVersion & 0xFF)},
        {"modelIdentifier", row.model},
        {"name", row.name},
        {"productFamily", row.family},
    };
}

// One runtime, with the product families it can run. The vector keeps these rows from being a
// constexpr table like typeRows, so they live in a function instead.
struct RuntimeRow {
    const char* key;
    const char* name;
    const char* platform;
    const char* build;
    // Each family is named once per row; naming it twice would list its device types twice.
    std::vector<const char*> families;
};

const std::vector<RuntimeRow>& runtimeRows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<RuntimeRow> rows{
        {"iOS-27-0", "iOS 27.0", "iOS", "27A5219a", {"iPhone", "iPad"}},
        {"watchOS-27-0", "watchOS 27.0", "watchOS", "24R5219a", {"Apple Watch"}},
        {"tvOS-27-0", "tvOS 27.0", "tvOS", "24J5219a", {"Apple TV"}},
        {"xrOS-27-0", "visionOS 27.0", "xrOS", "24N5219a", {"Apple Vision"}},
    };
    return rows;
}

}  // namespace

json defaultDeviceTypes() {
    json types = json::array();
    for (const auto& row : typeRows) types.push_back(deviceTypeEntry(row));
    return types;
}

// Joins the two tables by family alone: the iOS row takes the five iPhones and two iPads, the
// other rows one type each. The minimum version isn't compared, so a runtime older than some
// type's minimum would still list that type; with these rows no minimum is above 27.0.
json defaultRuntimes() {
    json runtimes = json::array();
    for (const auto& row : runtimeRows()) {
        json supported = json::array();
        for (const auto& type : typeRows) {
            for (const char* family : row.families) {
                if (std::string_view(type.family) == family) {
                    // Copies four fields of the full entry, so both lists give a type the same
                    // path, identifier and name.
                    auto entry = deviceTypeEntry(type);
                    supported.push_back({{"bundlePath", entry["bundlePath"]},
                                         {"identifier", entry["identifier"]},
                                         {"name", entry["name"]},
                                         {"productFamily", entry["productFamily"]}});
                }
            }
        }
        std::string identifier = std::string(runtimePrefix) + row.key;
        // The version is the same text for every row, while name and key spell it out themselves;
        // a row of another version needs it changed here too.
        runtimes.push_back({
            {"bundlePath", std::string("/Library/Developer/CoreSimulator/Volumes/") + row.key +
                               "/Library/Developer/CoreSimulator/Profiles/Runtimes/" + row.name + ".simruntime"},
            {"buildversion", row.build},
            {"identifier", identifier},
            {"isAvailable", true},
            {"isInternal", false},
            {"name", row.name},
            {"platform", row.platform},
            {"supportedArchitectures", json::array({"arm64"})},
            {"supportedDeviceTypes", supported},
            {"version", "27.0"},
        });
    }
    return runtimes;
}

// The keys are typed out again and not looked up, so each must match a row's key above. Not every
// type gets a device: the foldable, for one, has a type but no device here.
std::vector<SeedDevice> defaultDevices() {
    auto type = [](const char* key) { return std::string(typePrefix) + key; };
    auto runtime = [](const char* key) { return std::string(runtimePrefix) + key; };
    return {
        {"iPhone 17 Pro", type("iPhone-17-Pro"), runtime("iOS-27-0")},
        {"iPhone 17", type("iPhone-17"), runtime("iOS-27-0")},
        {"iPad Pro 11-inch (M5)", type("iPad-Pro-11-inch-M5"), runtime("iOS-27-0")},
        {"Apple Watch Series 11 (46mm)", type("Apple-Watch-Series-11-46mm"), runtime("watchOS-27-0")},
        {"Apple TV 4K (3rd generation)", type("Apple-TV-4K-3rd-generation-4K"), runtime("tvOS-27-0")},
        {"Apple Vision Pro", type("Apple-Vision-Pro"), runtime("xrOS-27-0")},
    };
}

// Expects the platform as RuntimeRow spells it, so visionOS is asked for as "xrOS". The same
// bundle identifier may differ by platform: Settings lists "app-settings" on iOS but not on xrOS.
std::vector<SystemApp> systemApps(const std::string& platform) {
    if (platform == "iOS") {
        return {
            {"com.apple.mobilesafari", "Safari", "MobileSafari.app", {"http", "https"}},
            {"com.apple.Preferences", "Settings", "Preferences.app", {"prefs", "app-settings"}},
            {"com.apple.mobileslideshow", "Photos", "MobileSlideShow.app", {"photos-redirect"}},
            {"com.apple.Maps", "Maps", "Maps.app", {"maps"}},
            {"com.apple.MobileSMS", "Messages", "MobileSMS.app", {"sms"}},
            {"com.apple.mobilemail", "Mail", "MobileMail.app", {"mailto"}},
        };
    }
    if (platform == "watchOS") return {{"com.apple.NanoSettings", "Settings", "NanoSettings.app", {}}};
    if (platform == "tvOS") return {{"com.apple.TVSettings", "Settings", "TVSettings.app", {}}};
    if (platform == "xrOS") {
        return {
            {"com.apple.mobilesafari", "Safari", "MobileSafari.app", {"http", "https"}},
            {"com.apple.Preferences", "Settings", "Preferences.app", {"prefs"}},
        };
    }
    // An unknown platform has no apps, and that is not an error.
    return {};
}

// Eleven services common to all platforms, then the one that runs the platform's home screen,
// twelve in all. Unlike systemApps, an unknown platform isn't answered with an empty list: it
// falls to the last branch together with iOS and xrOS.
std::vector<std::string> systemServices(const std::string& platform) {
    std::vector<std::string> services{"com.apple.backboardd", "com.apple.chronod", "com.apple.searchd",
                                      "com.apple.assistantd", "com.apple.cloudd", "com.apple.healthd",
                                      "com.apple.homed", "com.apple.suggestd", "com.apple.triald",
                                      "com.apple.sharingd", "com.apple.identityservicesd"};
    if (platform == "tvOS") {
        services.push_back("com.apple.PineBoard");
    } else if (platform == "watchOS") {
        services.push_back("com.apple.Carousel");
    } else {
        services.push_back("com.apple.SpringBoard");
    }
    return services;
}

const std::vector<std::string>& locationScenarios() {
    // Made once and shared by all callers, who get a reference and not a copy.
    static const std::vector<std::string> names{"Apple", "City Bicycle Ride", "City Run", "Freeway Drive"};
    return names;
}

}  // namespace tolvane::standin
