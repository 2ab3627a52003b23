// The words and symbols that describe a device, all derived from its record.
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"

namespace tolvane {
namespace {

// A record's class or type is `kind` when deviceClass is exactly that text or
// productType begins with it.
bool classOrType(const DeviceRecord& record, std::string_view kind) {
    // An absent deviceClass equals no text, so the product type then decides: "iPad13,4" begins
    // with "iPad". The class must match whole, while the type needs just the prefix, because model
    // numbers follow it.
    return record.deviceClass == kind || (record.productType && record.productType->starts_with(kind));
}

// The emulator and phone parts each carry their own television flag; a record with neither part
// gives false.
bool androidTelevision(const DeviceRecord& record) {
    return (record.emulator && record.emulator->isAndroidTV) || (record.androidPhone && record.androidPhone->tvBuild);
}

enum class LinkKind { simulator, emulator, usb, wifi, network, offline };

// Picks the link that both label methods put into words, so the English and localised labels can't
// disagree. The order matters: the source part is asked first, and usbmuxd's numbers count just
// for what is left.
LinkKind connection(const DeviceRecord& record) {
    if (record.isSimulator()) return LinkKind::simulator;
    if (record.isEmulator()) return LinkKind::emulator;
    if (record.androidPhone) {
        // An Android phone is judged by its own links, not by the usbmuxd numbers: no link means
        // offline, and links that don't make it USB mean Wi-Fi.
        if (record.androidPhone->links.empty()) return LinkKind::offline;
        return record.androidPhone->isUSB() ? LinkKind::usb : LinkKind::wifi;
    }
    // Returns in both cases, so a TV never reaches the USB and Wi-Fi tests below.
    if (record.tv) return record.coreDeviceWiFi ? LinkKind::network : LinkKind::offline;
    // USB is asked before the network, so a device with both usbmuxd numbers shows "USB", the same
    // preference as muxDeviceID().
    if (record.usbDeviceID) return LinkKind::usb;
    if (record.networkDeviceID || record.coreDeviceWiFi) return LinkKind::wifi;
    return LinkKind::offline;
}

}  // namespace

// The tests run from the most specific source to the least, and "iOS" is the answer for a record
// that matches none, such as one whose class and type are both absent.
std::string DeviceRecord::platformName() const {
    if (isAndroid()) return "Android";
    if (isWatch()) return "watchOS";
    if (isTV()) return "tvOS";
    if (classOrType(*this, "RealityDevice")) return "visionOS";
    if (classOrType(*this, "iPad")) return "iPadOS";
    return "iOS";
}

std::string DeviceRecord::kindName() const {
    // Android records name their own kind; the device class holds it.
    if (isAndroid()) return deviceClass.value_or("Android phone");
    // A present watch part is enough here, even when the class and type texts are absent.
    if (watch || classOrType(*this, "Watch")) return "Apple Watch";
    if (isTV()) return "Apple TV";
    if (classOrType(*this, "RealityDevice")) return "Apple Vision Pro";
    if (classOrType(*this, "iPad")) return "iPad";
    return "iPhone";
}

std::string DeviceRecord::connectionLabel() const {
    switch (connection(*this)) {
        case LinkKind::simulator: return "Simulator";
        case LinkKind::emulator: return "Emulator";
        case LinkKind::usb: return "USB";
        case LinkKind::wifi: return "Wi-Fi";
        case LinkKind::network: return "Network";
        case LinkKind::offline: return "Offline";
    }
    // Each LinkKind returns above; this covers a value outside the enumerators, so the function
    // can't end without a result.
    return "Offline";
}

std::string DeviceRecord::localizedConnectionLabel() const {
    switch (connection(*this)) {
        case LinkKind::simulator: return Localization::lookup("Simulator");
        case LinkKind::emulator: return Localization::lookup("Emulator");
        // The same in every language.
        case LinkKind::usb: return "USB";
        case LinkKind::wifi: return "Wi-Fi";
        // An Apple TV on Wi-Fi or Ethernet.
        case LinkKind::network: return Localization::lookup("Network");
        case LinkKind::offline: return Localization::lookup("Offline");
    }
    return Localization::lookup("Offline");
}

// Virtual devices are named before their form is looked at, so an Android TV emulator gives
// "Emulator" and an Android TV box gives "TV". switchTitle() compares these exact words: a noun
// changed or added here needs the same change there, or its title becomes the iPhone one.
std::string DeviceRecord::switchNoun() const {
    if (isEmulator()) return "Emulator";
    if (isSimulator()) return "Simulator";
    if (isAndroidPhone() && androidTelevision(*this)) return "TV";
    if (isAndroidPhone() && isTablet()) return "Tablet";
    if (isAndroidPhone()) return "Phone";
    if (isWatch()) return "Watch";
    if (isTV()) return "Apple TV";
    if (classOrType(*this, "iPad")) return "iPad";
    return "iPhone";
}

std::string DeviceRecord::switchTitle() const {
    // Each title is its own key, so translators see whole sentences.
    auto noun = switchNoun();
    if (noun == "Emulator") return Localization::lookup("Mirror This Emulator Instead");
    if (noun == "Simulator") return Localization::lookup("Mirror This Simulator Instead");
    if (noun == "TV") return Localization::lookup("Mirror This TV Instead");
    if (noun == "Tablet") return Localization::lookup("Mirror This Tablet Instead");
    if (noun == "Phone") return Localization::lookup("Mirror This Phone Instead");
    if (noun == "Watch") return Localization::lookup("Mirror This Watch Instead");
    if (noun == "Apple TV") return Localization::lookup("Mirror This Apple TV Instead");
    if (noun == "iPad") return Localization::lookup("Mirror This iPad Instead");
    return Localization::lookup("Mirror This iPhone Instead");
}

// Unlike switchNoun(), this doesn't single out emulators: an Android TV emulator gets "tv".
// Television is tested before tablet, and both before the general "smartphone".
std::string DeviceRecord::symbolName() const {
    if (isAndroid() && androidTelevision(*this)) return "tv";
    if (isAndroid() && isTablet()) return "ipad.landscape";
    if (isAndroid()) return "smartphone";
    if (isWatch()) return "applewatch";
    if (isTV()) return "appletv";
    if (classOrType(*this, "RealityDevice")) return "visionpro";
    if (classOrType(*this, "iPad")) return "ipad";
    return "iphone";
}

std::string DeviceRecord::subtitle() const {
    // Without a version the platform name is left out too, leaving just the connection. With
    // version "15", an Android phone on USB reads "Android 15 · USB".
    if (!osVersion) return localizedConnectionLabel();
    return platformName() + " " + *osVersion + " \u00B7 " + localizedConnectionLabel();
}

}  // namespace tolvane
