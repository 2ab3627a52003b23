#pragma once
// How real Apple devices are reached; `usb` is the user's choice of USB only.
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class NativeTransport { automatic, usb, wifi };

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
