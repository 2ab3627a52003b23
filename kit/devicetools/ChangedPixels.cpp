#include "devicetools/ChangedPixels.h"

#include <algorithm>
#include <cstdlib>

namespace tolvane {

std::vector<bool> changedPixels(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // Smaller steps are the noise of scaling and compression, not a change.
    constexpr int least = 25;
    const std::size_t count = std::min(first.size(), second.size());
    std::vector<bool> changed(count);
    for (std::size_t i = 0; i < count; ++i) changed[i] = std::abs(int(first[i]) - int(second[i])) >= least;
    return changed;
}

}  // namespace tolvane
