#pragma once
// Draws a laid-out scene into BGRA pixels with Cairo, text in DejaVu Sans
// through fontconfig and FreeType. The panel's pixels stay upright; the
// scene is drawn turned by the interface's quarter turns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Scene.h"
#include "screens/Drawing.h"

typedef struct _cairo cairo_t;

namespace tolvane::simdevice {

struct PixelTarget {
    std::uint8_t* pixels = nullptr;  // top row first, CAIRO_FORMAT_ARGB32 (B, G, R, A in memory)
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// Draws the whole picture; `scale` is pixels per point, `turns` the
// interface's quarter turns (screens/InterfaceTurns.h).
void drawScene(const Scene& scene, const PixelTarget& target, double scale, int turns);

// An app's icon alone, as the home screen draws it, on a clear background:
// a square of iconSide points at `scale` pixels per point.
inline constexpr double iconSide = 72;
void drawIcon(const std::string& label, std::uint32_t colour, const PixelTarget& target, double scale);

// The point size of an alert's texts.
inline constexpr double alertTextSize = 17;
// How wide a line of text is drawn, in points.
double textWidthOf(const std::string& text, double size, bool bold);
// The text broken at blanks into lines no wider than `width` (a word wider
// than that gets a line of its own), as they are drawn.
std::vector<std::string> wrappedLines(const std::string& text, double width, double size, bool bold);

}  // namespace tolvane::simdevice
