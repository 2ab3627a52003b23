#pragma once
// How real Apple devices are reached; `usb` is the user's choice of USB only.
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class NativeTransport { automatic, usb, wifi };

class UserDefaults;
struct DeviceRecord;

// The transport the user chose for real devices ("nativeTransport");
// automatic when nothing known is stored.
NativeTransport preferredNativeTransport(const UserDefaults& defaults);
// The transport a device is reached over: Apple Watches and Apple TVs only
// ever over the network, every other device as the user chose.
NativeTransport nativeTransport(const DeviceRecord& record, NativeTransport preferred);
// "Automatic", "USB Only" or "Wi-Fi Only": in English, as agents and logs
// read it, and in the user's language.
std::string_view nativeTransportEnglishTitle(NativeTransport transport);
std::string nativeTransportTitle(NativeTransport transport);

template <>
struct EnumTraits<NativeTransport> {
    using E = NativeTransport;
    static constexpr EnumTable<E, std::string_view, 3> table{{{
        {E::automatic, "automatic"},
        {E::usb, "usb"},
        {E::wifi, "wifi"},
    }}};
};

}  // namespace tolvane
