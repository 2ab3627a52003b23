/*
 * Samples a mirror's frames into coarse brightness grids and judges whether the picture has
 * changed since a given time. append keeps a short history of differing grids; check takes its
 * baseline from that history, compares it with the current picture, leaves out blinking cells and
 * looks a second time to tell a settled change from ongoing movement. The lock guards the history
 * and the last sample time.
 */
#include "mirror/PictureHistory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "media/MirrorSurface.h"

namespace tolvane {

namespace {

constexpr double gridInterval = 0.1;
constexpr std::size_t historyLimit = 150;
constexpr double historyAge = 60;
constexpr double windowBefore = 2;

// Cells that left their first value and came back to it at least twice
// over the run of grids: a caret, a spinner.
std::set<std::size_t> blinkingCells(const std::set<std::size_t>& cells, const std::vector<PictureGrid>& grids) {
    // Example: a cell reading 100, 160, 101, 160, 100 leaves twice and returns twice, so it
    // blinks. One that goes to 160 and stays there never returns, and still counts as a change.
    std::set<std::size_t> blinking;
    if (grids.size() < 2) return blinking;
    const PictureGrid& first = grids.front();
    std::map<std::size_t, int> returns;
    std::set<std::size_t> away;
    for (std::size_t g = 1; g < grids.size(); ++g) {
        const PictureGrid& grid = grids[g];
        if (grid.size != first.size || grid.cells.size() != first.cells.size()) continue;
        for (std::size_t cell : cells) {
            const int d = std::abs(int(grid.cells[cell]) - int(first.cells[cell]));
            if (d >= 9) {
                away.insert(cell);
            } else if (away.erase(cell) > 0) {
                if (++returns[cell] == 2) blinking.insert(cell);
            }
        }
    }
    return blinking;
}

bool isSignificant(const std::set<std::size_t>& cells, const PictureGrid& from, const PictureGrid& to) {
    // Many cells count however faint their change; fewer need one strong one. Three cells changed
    // by 12 are not significant, a single one changed by 17 is.
    if (cells.size() >= 24) return true;
    return std::any_of(cells.begin(), cells.end(),
                       [&](std::size_t cell) { return std::abs(int(to.cells[cell]) - int(from.cells[cell])) >= 17; });
}

}  // namespace

std::optional<PictureGrid> PictureHistory::gridOf(const std::shared_ptr<const PixelBuffer>& buffer) {
    const auto reader = LumaReader::open(buffer);
    if (!reader) return std::nullopt;
    return PictureGrid{reader->grid(PictureGrid::columns, PictureGrid::rows),
                       Size{double(reader->width()), double(reader->height())}};
}

void PictureHistory::append(const MirrorFrame& frame) {
    const auto* shown = std::get_if<MirrorFrame::Buffer>(&frame.picture);
    if (!shown || !shown->buffer) return;
    const double now = hostMediaTime();
    // The lock is let go while the grid is made, so a check need not wait for that work.
    if (now - lock_.around([&] { return lastSample_; }) < gridInterval) return;
    auto grid = gridOf(shown->buffer);
    if (!grid) return;
    std::lock_guard guard(lock_);
    lastSample_ = now;
    // Only a differing grid is stored, so an entry stands for the picture from its time until the
    // next entry's.
    if (grids_.empty() || grid->changes(grids_.back().grid)) grids_.push_back(Entry{now, std::move(*grid)});
    // Age is judged by the second entry, because the first still describes the picture until then.
    // With entries at 0, 50 and 100 and now at 115, the one at 0 goes and the one at 50 stays.
    while (grids_.size() >= 2 && (grids_.size() > historyLimit || now - grids_[1].time > historyAge))
        grids_.pop_front();
}

PictureCheck PictureHistory::check(double since, const std::function<std::optional<PictureGrid>()>& current) const {
    std::vector<PictureGrid> window;
    std::optional<PictureGrid> baseline;
    lock_.around([&] {
        std::size_t start = 0;
        for (std::size_t i = 0; i < grids_.size(); ++i) {
            // With `since` at 10 and entries at 5, 7, 9 and 11, the window starts at 7 and the
            // baseline is 9. The grids are copied so that `current` and the wait below run without
            // the lock.
            if (grids_[i].time <= since - windowBefore) start = i;
            if (grids_[i].time <= since) baseline = grids_[i].grid;
        }
        for (std::size_t i = start; i < grids_.size(); ++i) window.push_back(grids_[i].grid);
    });
    // Whatever cannot be compared is reported as changed, here and below, never as the same.
    if (!baseline) return PictureCheck::changed;
    const auto shown = current();
    if (!shown) return PictureCheck::changed;
    auto moved = shown->changedCells(*baseline);
    if (!moved) return PictureCheck::changed;
    for (std::size_t cell : blinkingCells(*moved, window)) moved->erase(cell);
    if (!isSignificant(*moved, *baseline, *shown)) return PictureCheck::same;

    try {
        Clock::shared()->sleep(std::chrono::milliseconds(100));
    } catch (const CancellationError&) {
        // A cancelled wait goes on at once.
    }
    const auto later = current();
    if (!later) return PictureCheck::changed;
    const auto still = later->changedCells(*shown);
    if (!still) return PictureCheck::changed;
    // Cells that differ from the baseline but held still between the two looks. The change counts
    // as done only if these alone are significant; otherwise the picture is still moving.
    std::set<std::size_t> settled;
    std::set_difference(moved->begin(), moved->end(), still->begin(), still->end(),
                        std::inserter(settled, settled.end()));
    return isSignificant(settled, *baseline, *shown) ? PictureCheck::changed : PictureCheck::moving;
}

}  // namespace tolvane
