#pragma once
// What the mirror tests of Android share: the mirroring server's file as a
// placeholder the virtual phone takes, and how far a decoded picture is from
// the phone's own screencap.
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "android/ScrcpyConnection.h"
#include "foundation/UserDefaults.h"
#include "media/ImageEncoding.h"
#include "media/PixelBuffer.h"

namespace tolvane::testing {

// A placeholder server file in `folder`, named by `defaults`.
inline void useServerPlaceholder(const TempDir& folder, UserDefaults& defaults) {
    std::ofstream(folder / "scrcpy-server", std::ios::binary) << std::string("PK\x03\x04placeholder", 15);
    defaults.set(ScrcpyConnection::serverPathKey, (folder / "scrcpy-server").string());
}

// The mean difference per colour channel between a decoded BGRA picture and
// an RGBA one of the same size (255 for pictures of different sizes).
inline double meanDifference(const PixelBuffer& bgra, const RGBAImage& rgba) {
    if (bgra.width != rgba.width || bgra.height != rgba.height) return 255;
    double total = 0;
    for (int y = 0; y < bgra.height; ++y) {
        const auto* a = bgra.row(y);
        const auto* b = rgba.pixels.data() + std::size_t(y) * rgba.bytesPerRow();
        for (int x = 0; x < bgra.width; ++x)
            total += std::abs(a[4 * x + 2] - b[4 * x]) + std::abs(a[4 * x + 1] - b[4 * x + 1]) +
                     std::abs(a[4 * x] - b[4 * x + 2]);
    }
    return total / (double(bgra.width) * bgra.height * 3);
}

}  // namespace tolvane::testing
