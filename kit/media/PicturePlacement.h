#pragma once
// Where the device screen lies in a decoded frame: the coding margin a
// frame carries beyond the screen (its sides brought up to multiples of
// 16), and black bars measured around the screen. Crops are in buffer
// pixels with the origin at the top left.
#include <memory>
#include <optional>
#include <string>

#include "foundation/Geometry.h"
#include "media/PixelBuffer.h"

namespace tolvane {

// The crop expected when a W x H frame, turned by `turns` quarter turns,
// is the screen plus a small coding margin at the right and bottom of the
// unturned frame; none when it is not.
std::optional<Rect> marginCrop(std::optional<Size> display, int turns, double width, double height);

// How far a width x height picture is from the screen's aspect, taken in
// the picture's orientation; infinity when any side is 0 or less.
double aspectMismatch(double width, double height, double screenWidth, double screenHeight);

// The rectangle inside black borders (at most 6 % of each side) when it
// fits the screen's aspect clearly better than the whole frame; none
// otherwise or when the buffer cannot be read.
std::optional<Rect> blackBorderCrop(const std::shared_ptr<const PixelBuffer>& buffer, Size display);

// "picture 1179×2556 at 0,0"
std::string cropDescription(const Rect& crop);

}  // namespace tolvane
