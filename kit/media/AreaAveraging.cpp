#include "media/AreaAveraging.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tolvane::AreaAveraging {

namespace {

// The picture pixels [first, last) under grid cell `index` of `cells` laid
// over `pixels` of them; at least one.
struct Span {
    int first = 0;
    int last = 0;
};
Span spanOf(int index, int cells, int pixels) {
    const double step = double(pixels) / cells;
    const int first = std::min(pixels - 1, int(index * step));
    return {first, std::clamp(int(std::ceil((index + 1) * step)), first + 1, pixels)};
}

// Adds one picture row into the per-column sums, or starts them with it.
// Four lanes of the same arithmetic per pixel, which compilers vectorise.
template <typename Column, Weighting weighting, bool first>
void addRow(const std::uint8_t* in, int width, Column* columns) {
    for (int x = 0; x < width; ++x, in += 4, columns += 4) {
        const Column alpha = weighting == Weighting::premultiplied ? in[3] : 1;
        const Column weights[4] = {alpha, alpha, alpha, 1};
        for (int c = 0; c < 4; ++c) {
            const Column value = Column(in[c]) * weights[c];
            columns[c] = first ? value : columns[c] + value;
        }
    }
}

template <typename Column, Weighting weighting>
void sumRows(const RGBAImage& picture, int first, int last, Column* columns) {
    const auto rowAt = [&](int y) { return picture.pixels.data() + std::size_t(y) * picture.bytesPerRow(); };
    addRow<Column, weighting, true>(rowAt(first), picture.width, columns);
    for (int y = first + 1; y < last; ++y) addRow<Column, weighting, false>(rowAt(y), picture.width, columns);
}

template <typename Column>
void sumAreasIn(const RGBAImage& picture, int width, int height, Weighting weighting, const RowSums& row) {
    std::vector<Span> columnSpans(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) columnSpans[std::size_t(x)] = spanOf(x, width, picture.width);

    // Each picture pixel is read once per grid row that covers it: its row
    // is summed down the columns first, then across each cell's columns.
    std::vector<Column> columns(4 * std::size_t(picture.width));
    std::vector<std::uint64_t> sums(4 * std::size_t(width));
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(width));
    Span summed{-1, -1};
    for (int y = 0; y < height; ++y) {
        const Span rows = spanOf(y, height, picture.height);
        if (rows.first != summed.first || rows.last != summed.last) {
            if (weighting == Weighting::premultiplied)
                sumRows<Column, Weighting::premultiplied>(picture, rows.first, rows.last, columns.data());
            else
                sumRows<Column, Weighting::straight>(picture, rows.first, rows.last, columns.data());
            summed = rows;
        }
        for (int x = 0; x < width; ++x) {
            const Span span = columnSpans[std::size_t(x)];
            std::uint64_t total[4] = {0, 0, 0, 0};
            for (const Column* c = columns.data() + 4 * std::size_t(span.first);
                 c < columns.data() + 4 * std::size_t(span.last); c += 4)
                for (int i = 0; i < 4; ++i) total[i] += c[i];
            std::copy(total, total + 4, sums.data() + 4 * std::size_t(x));
            counts[std::size_t(x)] = std::uint64_t(span.last - span.first) * std::uint64_t(rows.last - rows.first);
        }
        row(y, sums.data(), counts.data());
    }
}

}  // namespace

void sumAreas(const RGBAImage& picture, int width, int height, Weighting weighting, const RowSums& row) {
    if (!picture.isValid() || width < 1 || height < 1) return;
    // A grid row covers at most this many picture rows; 32 bits hold their
    // premultiplied sums for up to 66051 of them (255 × 255 each).
    const double rowsPerCell = std::ceil(double(picture.height) / height) + 1;
    if (rowsPerCell * 255 * 255 <= double(std::numeric_limits<std::uint32_t>::max()))
        sumAreasIn<std::uint32_t>(picture, width, height, weighting, row);
    else
        sumAreasIn<std::uint64_t>(picture, width, height, weighting, row);
}

}  // namespace tolvane::AreaAveraging
