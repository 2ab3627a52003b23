#pragma once
// Where two grey renderings of one part of the screen differ: the device
// tools compare them to see whether a menu they opened has drawn.
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane {

// One flag per position of the shorter image (rows one after the other):
// true where the grey values differ by 25 or more, in either direction.
std::vector<bool> changedPixels(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

}  // namespace tolvane
