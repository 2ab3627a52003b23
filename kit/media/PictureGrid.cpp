/*
 * Reduces decoded frames to luma samples and decides from them whether a picture changed or
 * something is drawn in part of it. LumaReader::open settles the pixel format once, after which
 * grid and showsInk read through luma alone. The cell means that grid returns are what PictureGrid
 * compares, index by index, so two grids must share frame size and cell count. changes asks for a
 * clear change, while changedCells and differs count each noticeable cell.
 */
#include "media/PictureGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvane {

namespace {
constexpr int noticeable = 9;  // a cell that moved this much changed
constexpr int large = 17;      // one cell that moved this much is a change on its own
// Cells that moved by 9 to 16 make a change only together: 23 of them are still none, the 24th is.
constexpr std::size_t manyCells = 24;
constexpr int inkEdge = 25;
constexpr int inkEdgesNeeded = 3;
}  // namespace

std::optional<LumaReader> LumaReader::open(std::shared_ptr<const PixelBuffer> buffer) {
    if (!buffer) return std::nullopt;
    const bool planar = isPlanarPixelFormat(buffer->pixelFormat);
    if (!planar && buffer->pixelFormat != pixelFormatBGRA) return std::nullopt;
    if (buffer->bytes.empty() || buffer->width < 1 || buffer->height < 1) return std::nullopt;
    // base_ points into the buffer's own bytes, so the reader keeps a share of the buffer for as
    // long as it lives. The move into buffer_ comes last because the lines before it still read
    // through `buffer`.
    LumaReader reader;
    reader.base_ = buffer->bytes.data();
    reader.rowBytes_ = buffer->bytesPerRow;
    reader.width_ = buffer->width;
    reader.height_ = buffer->height;
    reader.step_ = planar ? 1 : 4;
    reader.buffer_ = std::move(buffer);
    return reader;
}

std::vector<std::uint8_t> LumaReader::grid(int columns, int rows) const {
    std::vector<std::uint8_t> cells;
    if (columns < 1 || rows < 1) return cells;
    // Three sample positions per cell and axis, set in by half a sample gap. With 960 pixels and
    // 96 columns, cell 0 spans 0 to 9 and is read at 1, 4 and 7. A frame with fewer pixels than
    // positions reads some pixels twice.
    std::vector<int> xs(static_cast<std::size_t>(3 * columns));
    std::vector<int> ys(static_cast<std::size_t>(3 * rows));
    for (int k = 0; k < 3 * columns; ++k)
        xs[static_cast<std::size_t>(k)] = std::min(width_ / (6 * columns) + width_ * k / (3 * columns), width_ - 1);
    for (int k = 0; k < 3 * rows; ++k)
        ys[static_cast<std::size_t>(k)] = std::min(height_ / (6 * rows) + height_ * k / (3 * rows), height_ - 1);
    cells.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            int sum = 0;
            for (int b = 0; b < 3; ++b)
                for (int a = 0; a < 3; ++a)
                    sum += luma(xs[static_cast<std::size_t>(3 * j + a)], ys[static_cast<std::size_t>(3 * i + b)]);
            cells.push_back(static_cast<std::uint8_t>(sum / 9));
        }
    }
    return cells;
}

bool LumaReader::showsInk(const Rect& r) const {
    const double left = r.origin.x, top = r.origin.y;
    const double right = left + r.size.width, bottom = top + r.size.height;
    // NaN and infinity have no defined conversion to long, so they are turned away before the
    // casts.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return false;
    // Only whole pixels inside the rectangle count, and x1 and y1 are the last ones included:
    // sides at 10.5 and 20.5 give 11 to 19.
    const long x0 = std::max(0L, static_cast<long>(std::ceil(left)));
    const long x1 = std::min(static_cast<long>(std::floor(right)), static_cast<long>(width_)) - 1;
    const long y0 = std::max(0L, static_cast<long>(std::ceil(top)));
    const long y1 = std::min(static_cast<long>(std::floor(bottom)), static_cast<long>(height_)) - 1;
    if (x1 - x0 < 4 || y1 - y0 < 4) return false;
    // The stride grows with the area to keep the work near 16000 points: a span of 400 x 640 gives
    // 256000 / 16000 = 16, whose root is a stride of 4.
    const long s = std::max(2L, static_cast<long>(std::ceil(std::sqrt(double(x1 - x0) * double(y1 - y0) / 16000))));
    int edges = 0;
    for (long y = y0; y + s <= y1; y += s) {
        for (long x = x0; x + s <= x1; x += s) {
            const int a = luma(int(x), int(y));
            // Each point is compared with its neighbours one stride to the right and below, and
            // counts once even when both differ.
            if (std::abs(luma(int(x + s), int(y)) - a) >= inkEdge || std::abs(luma(int(x), int(y + s)) - a) >= inkEdge) {
                if (++edges == inkEdgesNeeded) return true;
            }
        }
    }
    return false;
}

bool PictureGrid::changes(const PictureGrid& earlier) const {
    if (size != earlier.size || cells.size() != earlier.cells.size()) return true;
    std::size_t noticed = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int d = std::abs(int(cells[i]) - int(earlier.cells[i]));
        if (d >= large) return true;
        if (d >= noticeable && ++noticed >= manyCells) return true;
    }
    return false;
}

// Nothing means the grids can't be compared; an empty set means they were and no cell moved
// enough.
std::optional<std::set<std::size_t>> PictureGrid::changedCells(const PictureGrid& earlier) const {
    if (size != earlier.size || cells.size() != earlier.cells.size()) return std::nullopt;
    std::set<std::size_t> changed;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (std::abs(int(cells[i]) - int(earlier.cells[i])) >= noticeable) changed.insert(i);
    return changed;
}

bool PictureGrid::differs(const PictureGrid& earlier) const {
    const auto changed = changedCells(earlier);
    return !changed || !changed->empty();
}

}  // namespace tolvane
