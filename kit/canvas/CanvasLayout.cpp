/*
 * Computes tile rectangles in two ways. arrange tries each row count, lets partition find the best
 * split for it, and keeps the count whose extent scales largest into the viewport. The two place
 * overloads leave existing tiles where they are: they gather spots, drop those isFree rejects, and
 * rank the rest by scale or by distance. readingRows groups tiles into visual rows for both
 * readingOrder and candidates.
 */
#include "canvas/CanvasLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

namespace tolvane::CanvasLayout {

namespace {

// A rectangle exactly one gap away counts as free, hence half a point less.
constexpr double freeX = 63.5;
constexpr double freeY = 95.5;

bool positive(double v) { return v > 0; }  // false for NaN too

// Grows by the free distance on both sides, hence twice in width and height, so a plain
// intersection test also catches tiles that are merely too close.
Rect grown(const Rect& r) { return Rect(r.minX() - freeX, r.minY() - freeY, r.width() + 2 * freeX, r.height() + 2 * freeY); }

// A half-open range of indices into the sizes: `end` is one past the last tile.
struct Row {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Needs k < j: the gap count j - k - 1 is unsigned and would wrap for an empty range. Widths 100
// and 200 give 300 + 64 = 364.
double rowWidth(const std::vector<Size>& sizes, std::size_t k, std::size_t j) {
    double w = 0;
    for (std::size_t i = k; i < j; ++i) w += sizes[i].width;
    return w + gap.width * static_cast<double>(j - k - 1);
}

// The split into `wanted` rows whose widest row is as narrow as possible.
std::vector<Row> partition(const std::vector<Size>& sizes, std::size_t wanted) {
    // Dynamic programming: best[i][j] is the smallest possible widest row when the first j sizes
    // fill i rows, and split[i][j] is where the last of those rows starts. Widths 100, 100, 300 in
    // two rows: cutting after the first gives max(100, 464) = 464, after the second max(264, 300)
    // = 300, so the second cut wins.
    const std::size_t n = sizes.size();
    std::size_t r = wanted < 2 ? (n == 0 ? 0 : 1) : std::min(wanted, n);
    if (r == 0) return {};
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> best(r + 1, std::vector<double>(n + 1, inf));
    std::vector<std::vector<std::size_t>> split(r + 1, std::vector<std::size_t>(n + 1, 0));
    best[0][0] = 0;
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = i + 1; j <= n; ++j)
            for (std::size_t k = i; k < j; ++k) {
                // Infinity marks a state that can't occur, such as zero rows holding some sizes;
                // this is what makes the first row start at index 0.
                if (!std::isfinite(best[i][k])) continue;
                const double candidate = std::max(best[i][k], rowWidth(sizes, k, j));
                // The small margin keeps rounding noise from replacing a split; on a tie the
                // earlier cut stays.
                if (candidate < best[i + 1][j] - 0.0001) {
                    best[i + 1][j] = candidate;
                    split[i + 1][j] = k;
                }
            }
    std::vector<Row> rows(r);
    std::size_t end = n;
    // The splits are known only from the end, so the rows are filled last to first, each start
    // becoming the end of the row before it.
    for (std::size_t i = r; i > 0; --i) {
        rows[i - 1] = {split[i][end], end};
        end = split[i][end];
    }
    return rows;
}

double rowHeight(const std::vector<Size>& sizes, const Row& row) {
    double h = 0;
    for (std::size_t i = row.start; i < row.end; ++i) h = std::max(h, sizes[i].height);
    return h;
}

// The bounding size of the rows: the widest row by the summed heights plus the gaps between them.
// Two rows 100 high give 200 + 96 = 296.
Size extent(const std::vector<Size>& sizes, const std::vector<Row>& rows) {
    double w = 0;
    double h = 0;
    for (const auto& row : rows) {
        w = std::max(w, rowWidth(sizes, row.start, row.end));
        h += rowHeight(sizes, row);
    }
    if (!rows.empty()) h += gap.height * static_cast<double>(rows.size() - 1);
    return {w, h};
}

// Indices into the rectangles, with the vertical band that the members cover together.
struct ReadingRow {
    std::vector<std::size_t> members;
    double top = 0;
    double bottom = 0;
};

// Goes through the tiles by top edge and compares each with the latest row only. A tile joins when
// it overlaps the row's band by at least half of the smaller height. With a band of 0 to 100, a
// tile from 70 to 110 overlaps by 30, above 20, and joins; one from 90 to 130 overlaps by 10 and
// starts a new row.
std::vector<ReadingRow> readingRows(const std::vector<Rect>& rects) {
    std::vector<std::size_t> order(rects.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rects[a].minY() != rects[b].minY()) return rects[a].minY() < rects[b].minY();
        return rects[a].minX() < rects[b].minX();
    });
    std::vector<ReadingRow> rows;
    for (auto i : order) {
        const auto& r = rects[i];
        if (!rows.empty()) {
            auto& last = rows.back();
            const double overlap = std::min(r.maxY(), last.bottom) - std::max(r.minY(), last.top);
            if (overlap >= std::min(r.height(), last.bottom - last.top) / 2) {
                last.members.push_back(i);
                // The band grows with each member, so later tiles are measured against the whole
                // row.
                last.top = std::min(last.top, r.minY());
                last.bottom = std::max(last.bottom, r.maxY());
                continue;
            }
        }
        rows.push_back({{i}, r.minY(), r.maxY()});
    }
    // Members arrived by top edge, which within a row says nothing about left to right.
    for (auto& row : rows)
        std::stable_sort(row.members.begin(), row.members.end(),
                         [&](std::size_t a, std::size_t b) { return rects[a].minX() < rects[b].minX(); });
    return rows;
}

Rect unionOf(const std::vector<Rect>& rects) {
    Rect u = Rect::null();
    for (const auto& r : rects) u = u.unionWith(r);
    return u;
}

// Lists spots without checking that they are free; `existing` must not be empty. The order is a
// preference for the viewport form of place: row ends first, then below everything, then the four
// sides of each tile.
std::vector<Rect> candidates(Size size, const std::vector<Rect>& existing) {
    const double w = size.width;
    const double h = size.height;
    std::vector<Rect> spots;
    for (const auto& row : readingRows(existing)) {
        double right = -std::numeric_limits<double>::infinity();
        double top = std::numeric_limits<double>::infinity();
        for (auto i : row.members) {
            right = std::max(right, existing[i].maxX());
            top = std::min(top, existing[i].minY());
        }
        spots.emplace_back(right + gap.width, top, w, h);
    }
    const Rect all = unionOf(existing);
    spots.emplace_back(all.minX(), all.maxY() + gap.height, w, h);
    for (const auto& r : existing) {
        spots.emplace_back(r.maxX() + gap.width, r.minY(), w, h);
        spots.emplace_back(r.minX(), r.maxY() + gap.height, w, h);
        spots.emplace_back(r.minX() - gap.width - w, r.minY(), w, h);
        spots.emplace_back(r.minX(), r.minY() - gap.height - h, w, h);
    }
    return spots;
}

}  // namespace

double fitScale(Size size, Size viewport) {
    if (!positive(size.width) || !positive(size.height) || !positive(viewport.width) || !positive(viewport.height))
        return 1;
    return std::min(viewport.height / size.height, viewport.width / size.width);
}

// Two 1000 by 200 tiles in a 1600 by 1000 viewport: one row is 2064 wide and scales by 0.78, two
// rows are 1000 by 496 and scale by 1.6, so two rows win.
std::vector<Rect> arrange(const std::vector<Size>& sizes, Size viewport) {
    const std::size_t n = sizes.size();
    if (n == 0) return {};
    auto bestRows = partition(sizes, 1);
    double bestScore = fitScale(extent(sizes, bestRows), viewport);
    for (std::size_t r = 2; r <= n; ++r) {
        auto rows = partition(sizes, r);
        const double score = fitScale(extent(sizes, rows), viewport);
        // More rows must be clearly better, so a tie keeps fewer rows. With an empty viewport each
        // score is 1 and a single row remains.
        if (score > bestScore * 1.0001) {
            bestScore = score;
            bestRows = std::move(rows);
        }
    }
    const double widest = extent(sizes, bestRows).width;
    std::vector<Rect> rects(n);
    double y = 0;
    for (const auto& row : bestRows) {
        // Half of the width this row leaves over goes to its left, which centres it under the
        // widest row.
        double x = (widest - rowWidth(sizes, row.start, row.end)) / 2;
        for (std::size_t i = row.start; i < row.end; ++i) {
            rects[i] = Rect(x, y, sizes[i].width, sizes[i].height);
            x += sizes[i].width + gap.width;
        }
        y += rowHeight(sizes, row) + gap.height;
    }
    return rects;
}

std::vector<std::size_t> readingOrder(const std::vector<Rect>& rects) {
    std::vector<std::size_t> order;
    order.reserve(rects.size());
    for (const auto& row : readingRows(rects)) order.insert(order.end(), row.members.begin(), row.members.end());
    return order;
}

bool isFree(const Rect& rect, const std::vector<Rect>& existing) {
    return std::none_of(existing.begin(), existing.end(), [&](const Rect& r) { return grown(r).intersects(rect); });
}

Rect place(Size size, const std::vector<Rect>& existing, Size viewport) {
    // The first tile is centred on the origin.
    if (existing.empty()) return Rect(-size.width / 2, -size.height / 2, size.width, size.height);
    const Rect all = unionOf(existing);
    std::optional<Rect> choice;
    double choiceScore = 0;
    for (const auto& spot : candidates(size, existing)) {
        if (!isFree(spot, existing)) continue;
        const Rect whole = all.unionWith(spot);
        const double score = fitScale(whole.size, viewport);
        // A later spot must beat the current choice by over 2 percent, so near ties go to the
        // earlier candidate: against 1.00, a score of 1.015 loses and 1.03 wins.
        if (!choice || score > choiceScore * 1.02) {
            choice = spot;
            choiceScore = score;
        }
    }
    if (choice) return *choice;
    return Rect(all.minX(), all.maxY() + gap.height, size.width, size.height);
}

// Tries the rectangle centred on `near` first; if that is free its distance is zero and nothing
// can beat it. Otherwise the nearest free spot among those gathered wins, the earlier one on a
// tie.
Rect place(Size size, const std::vector<Rect>& existing, Point near) {
    const Rect start(near.x - size.width / 2, near.y - size.height / 2, size.width, size.height);
    std::vector<Rect> spots{start};
    for (const auto& r : existing) {
        if (!grown(r).intersects(start)) continue;
        // Each blocking tile offers four shifts along one axis, just far enough to leave the full
        // gap. With the start at x 100 to 200 and a tile at 150 to 250, the right shift is 250 +
        // 64 - 100 = 214, putting the left edge at 314.
        spots.push_back(start.offsetBy(r.maxX() + gap.width - start.minX(), 0));
        spots.push_back(start.offsetBy(r.minX() - gap.width - start.maxX(), 0));
        spots.push_back(start.offsetBy(0, r.maxY() + gap.height - start.minY()));
        spots.push_back(start.offsetBy(0, r.minY() - gap.height - start.maxY()));
    }
    if (!existing.empty()) {
        auto more = candidates(size, existing);
        spots.insert(spots.end(), more.begin(), more.end());
    }
    std::optional<Rect> choice;
    double choiceDistance = 0;
    for (const auto& spot : spots) {
        if (!isFree(spot, existing)) continue;
        const double d = std::hypot(spot.midX() - near.x, spot.midY() - near.y);
        if (!choice || d < choiceDistance) {
            choice = spot;
            choiceDistance = d;
        }
    }
    // With no free spot the centred rectangle is returned even though it overlaps.
    return choice.value_or(start);
}

}  // namespace tolvane::CanvasLayout
