#pragma once
// The posture of a foldable device, with the raw values that name it in
// settings and messages.
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class FoldPosture { open, book, closed };

template <>
struct EnumTraits<FoldPosture> {
    static constexpr EnumTable<FoldPosture, std::string_view, 3> table{{{
        {FoldPosture::open, "open"},
        {FoldPosture::book, "book"},
        {FoldPosture::closed, "closed"},
    }}};
};

namespace detail {
inline constexpr EnumTable<FoldPosture, std::string_view, 3> foldPostureTitles{{{
    {FoldPosture::open, "Open"},
    {FoldPosture::book, "Half Open"},
    {FoldPosture::closed, "Closed"},
}}};
}  // namespace detail

constexpr std::string_view title(FoldPosture posture) { return detail::foldPostureTitles.raw(posture); }

// Open and half-open foldables show their inner screen; a closed one its cover.
constexpr bool usesInnerScreen(FoldPosture posture) { return posture != FoldPosture::closed; }

}  // namespace tolvane
