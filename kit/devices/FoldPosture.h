#pragma once
// The posture of a foldable device.
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class FoldPosture { open, book, closed };

namespace detail {
inline constexpr EnumTable<FoldPosture, std::string_view, 3> foldPostureTitles{{{
    {FoldPosture::open, "Open"},
    {FoldPosture::book, "Half Open"},
    {FoldPosture::closed, "Closed"},
}}};
}  // namespace detail

constexpr std::string_view title(FoldPosture posture) { return detail::foldPostureTitles.raw(posture); }

}  // namespace tolvane
