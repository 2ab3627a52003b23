#pragma once
// Reducing a picture by averaging what each target pixel covers (a box
// filter, so a reduced screen keeps its thin strokes): the one routine
// behind the screenshots' JPEGs and the pictures sent for text recognition.
#include <cstdint>
#include <functional>

#include "media/RGBAImage.h"

namespace tolvane::AreaAveraging {

// Which colour sums a row gets.
enum class Weighting {
    straight,       // the colours as they are
    premultiplied,  // each colour times its pixel's alpha (the picture over black)
};

// Lays a width × height grid over the picture and calls `row` once per grid
// row, top to bottom, with four sums per grid pixel (red, green, blue, then
// alpha, left to right) and the number of picture pixels each one covers.
// A grid pixel covers the picture pixels it overlaps, at least one: an
// enlarged picture repeats its pixels. Nothing is called for a picture that
// isn't valid or a grid side below 1.
using RowSums = std::function<void(int y, const std::uint64_t* sums, const std::uint64_t* counts)>;
void sumAreas(const RGBAImage& picture, int width, int height, Weighting weighting, const RowSums& row);

// sum ÷ count rounded half up, exactly as the integer division would give
// it, for sums below 2^53.
inline std::uint8_t roundedAverage(std::uint64_t sum, std::uint64_t count) {
    // Doubles hold these sums exactly and their quotient is never rounded
    // across a whole number, so the floor is the integer quotient's.
    return static_cast<std::uint8_t>(static_cast<double>(sum + count / 2) / static_cast<double>(count));
}

}  // namespace tolvane::AreaAveraging
