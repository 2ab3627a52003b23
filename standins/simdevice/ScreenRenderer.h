#pragma once
// Draws a laid-out scene into BGRA pixels with Cairo, text in DejaVu Sans
// through fontconfig and FreeType. The panel's pixels stay upright; the
// scene is drawn turned by the interface's quarter turns.
#include <cstddef>
#include <cstdint>

#include "Scene.h"

namespace tolvane::simdevice {

struct PixelTarget {
    std::uint8_t* pixels = nullptr;  // top row first, CAIRO_FORMAT_ARGB32 (B, G, R, A in memory)
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// Draws the whole picture; `scale` is pixels per point, `turns` the
// interface's quarter turns (InterfaceTurns.h).
void drawScene(const Scene& scene, const PixelTarget& target, double scale, int turns);

}  // namespace tolvane::simdevice
