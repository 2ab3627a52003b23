#pragma once
// The two screen-stream profiles a real Apple device can be asked for.
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class NativeQuality { high, standard };

// "High" or "Standard", in the user's language.
std::string nativeQualityTitle(NativeQuality quality);

template <>
struct EnumTraits<NativeQuality> {
    using E = NativeQuality;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::high, "high"},
        {E::standard, "standard"},
    }}};
};

}  // namespace tolvane
