/*
 * Settles which transport a device is reached over, from the stored setting and the device's kind,
 * and gives each transport its titles.
 */
#include "devices/NativeTransport.h"

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

NativeTransport preferredNativeTransport(const UserDefaults& defaults) {
    const auto stored = defaults.string("nativeTransport");
    if (!stored) return NativeTransport::automatic;
    // A stored text that is no known raw value counts like a missing one.
    return fromRawValue<NativeTransport>(std::string_view(*stored)).value_or(NativeTransport::automatic);
}

NativeTransport nativeTransport(const DeviceRecord& record, NativeTransport preferred) {
    // The kind of device wins: a watch gives wifi even when `preferred` is usb.
    return record.isWatch() || record.isTV() ? NativeTransport::wifi : preferred;
}

std::string_view nativeTransportEnglishTitle(NativeTransport transport) {
    switch (transport) {
        case NativeTransport::usb: return "USB Only";
        case NativeTransport::wifi: return "Wi-Fi Only";
        case NativeTransport::automatic: break;
    }
    return "Automatic";
}

// Translator's note: connection settings: "Automatic" is USB or Wi-Fi,
// whichever is there.
std::string nativeTransportTitle(NativeTransport transport) {
    // The English title is the lookup key, so rewording it also changes which translation is
    // looked up.
    return Localization::lookup(std::string(nativeTransportEnglishTitle(transport)));
}

}  // namespace tolvane
