#include "Appearance.h"

#include <algorithm>

namespace tolvane::simdevice {

namespace {

// Channels this close together make a grey: white, the background, black
// text and the greys between them, with their anti-aliased edges.
constexpr int neutralSpread = 24;

}  // namespace

bool darkModeRecolours(const Scene& scene) { return scene.dark && !scene.home && !scene.locked && !scene.window; }

void darkenNeutrals(const PixelTarget& target) {
    for (int y = 0; y < target.height; ++y) {
        std::uint8_t* pixel = target.pixels + static_cast<std::size_t>(y) * target.bytesPerRow;
        for (int x = 0; x < target.width; ++x, pixel += 4) {
            // Opaque pixels (B, G, R, A): the picture is painted over black.
            const int b = pixel[0], g = pixel[1], r = pixel[2];
            if (std::max({r, g, b}) - std::min({r, g, b}) > neutralSpread) continue;
            pixel[0] = static_cast<std::uint8_t>(255 - b);
            pixel[1] = static_cast<std::uint8_t>(255 - g);
            pixel[2] = static_cast<std::uint8_t>(255 - r);
        }
    }
}

}  // namespace tolvane::simdevice
