#pragma once
// Pictures to image files: scaled (never enlarged) and encoded as PNG or
// JPEG, and PNG bytes back to a picture.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/RGBAImage.h"

namespace tolvane {

enum class ImageType { png, jpeg };

namespace ImageEncoding {

// The pixel size the picture is encoded at: `maxWidth` when it is positive
// and not wider than the picture, else the picture's width; the height is
// width / aspect for an aspect above 0, else width * height / width of the
// picture. Both rounded half away from zero, and at least 1.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize outputSize(const RGBAImage& picture, std::optional<double> maxWidth, std::optional<double> aspect);

// The picture at that size (redrawn with area averaging when it differs),
// encoded as one image of `type`; `quality` from 0 to 1 is the JPEG
// quality (PNG keeps every pixel). Nothing when the picture is empty or
// the encoder fails.
std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& picture, std::optional<double> maxWidth,
                                                std::optional<double> aspect, ImageType type, double quality);

// The first image of a PNG as RGBA; null when the bytes aren't one, or
// claim a picture larger than an 8K screen. `hasAlpha`, when given, tells
// whether the file has an alpha channel or a transparent colour.
std::shared_ptr<const RGBAImage> decodePNG(std::span<const std::uint8_t> bytes, bool* hasAlpha = nullptr);

}  // namespace ImageEncoding
}  // namespace tolvane
