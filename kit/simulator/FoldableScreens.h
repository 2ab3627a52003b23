#pragma once
// Which of a foldable simulator's two displays is the cover and which the
// inner screen.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class SimDisplay;

struct FoldableScreens {
    std::shared_ptr<SimDisplay> cover;
    std::shared_ptr<SimDisplay> inner;
    std::optional<std::uint32_t> innerScreenID;

    // Exactly two displays: the smaller (by pixel area; unreadable
    // properties count 0; a tie keeps the listed order) is the cover.
    static std::optional<FoldableScreens> choose(const std::vector<std::shared_ptr<SimDisplay>>& displays);
};

}  // namespace tolvane
