#include "devices/NativeTransport.h"

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

NativeTransport preferredNativeTransport(const UserDefaults& defaults) {
    const auto stored = defaults.string("nativeTransport");
    if (!stored) return NativeTransport::automatic;
    return fromRawValue<NativeTransport>(std::string_view(*stored)).value_or(NativeTransport::automatic);
}

NativeTransport nativeTransport(const DeviceRecord& record, NativeTransport preferred) {
    return record.isWatch() || record.isTV() ? NativeTransport::wifi : preferred;
}

std::string nativeTransportTitle(NativeTransport transport) {
    switch (transport) {
        // Translator's note: connection setting.
        case NativeTransport::usb: return Localization::lookup("USB Only");
        // Translator's note: connection setting.
        case NativeTransport::wifi: return Localization::lookup("Wi-Fi Only");
        case NativeTransport::automatic: break;
    }
    // Translator's note: connection setting: USB or Wi-Fi, whichever is there.
    return Localization::lookup("Automatic");
}

}  // namespace tolvane
