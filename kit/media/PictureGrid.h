#pragma once
// Reading the luma of decoded frames (LumaReader) and coarse grids of mean
// luma compared over time (PictureGrid): what the video surface's picture
// history, picture checks and ink probes are made of.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "media/PixelBuffer.h"

namespace tolvane {

class LumaReader {
public:
    // A reader of the luma plane of a planar buffer or of a 'BGRA' buffer;
    // none for other formats or a buffer without pixels.
    static std::optional<LumaReader> open(std::shared_ptr<const PixelBuffer> buffer);

    int width() const { return width_; }
    int height() const { return height_; }
    int step() const { return step_; }  // bytes per pixel: 1 planar, 4 BGRA

    int luma(int x, int y) const {
        const std::uint8_t* p = base_ + static_cast<std::size_t>(y) * rowBytes_ + static_cast<std::size_t>(x) * step_;
        if (step_ == 1) return p[0];
        return (29 * p[0] + 150 * p[1] + 77 * p[2]) / 256;
    }

    // Mean lumas of columns x rows cells, row by row, from nine points each.
    std::vector<std::uint8_t> grid(int columns, int rows) const;
    // Whether the rectangle (buffer pixels) holds at least three sharp
    // luma edges: something is drawn there.
    bool showsInk(const Rect& rect) const;

private:
    LumaReader() = default;
    std::shared_ptr<const PixelBuffer> buffer_;
    const std::uint8_t* base_ = nullptr;
    std::size_t rowBytes_ = 0;
    int width_ = 0;
    int height_ = 0;
    int step_ = 1;
};

struct PictureGrid {
    static constexpr int columns = 96;
    static constexpr int rows = 192;

    std::vector<std::uint8_t> cells;  // row by row, top row first
    Size size;                        // of the frame it was taken from

    // Whether this grid differs enough from an earlier one to enter a history.
    bool changes(const PictureGrid& earlier) const;
    // The cells that differ by 9 or more; none when the grids cannot be compared.
    std::optional<std::set<std::size_t>> changedCells(const PictureGrid& earlier) const;
    bool differs(const PictureGrid& earlier) const;

    bool operator==(const PictureGrid&) const = default;
};

// The answer of a picture comparison: nothing but blinking or noise
// changed, the picture changed and stays so, or it is still changing.
enum class PictureCheck { same, changed, moving };

template <>
struct EnumTraits<PictureCheck> {
    static constexpr EnumTable<PictureCheck, std::string_view, 3> table{{{
        {PictureCheck::same, "same"},
        {PictureCheck::changed, "changed"},
        {PictureCheck::moving, "moving"},
    }}};
};

}  // namespace tolvane
