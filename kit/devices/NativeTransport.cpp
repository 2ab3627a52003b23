#include "devices/NativeTransport.h"

#include "devices/DeviceRecord.h"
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

}  // namespace tolvane
