#pragma once
// The pixels of a PNG that the phone gives back (screencap), for tests
// that compare them with what another of its services shows.
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::testing {

// A PNG's pixels as BGR0, row by row, through Cairo's reader.
std::vector<std::uint8_t> pngPixels(const std::string& png, int& width, int& height);

}  // namespace tolvane::testing
