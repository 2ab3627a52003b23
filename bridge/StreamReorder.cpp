#include "StreamReorder.h"

namespace tolvane::bridge::reorder {

void Reorder::hold(std::uint16_t, std::uint32_t, bool, std::span<const std::uint8_t>, Clock::time_point) {}
std::vector<Released> Reorder::release(Clock::time_point) { return {}; }

}  // namespace tolvane::bridge::reorder
