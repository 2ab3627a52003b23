#pragma once
// The coarse picture history of a video surface, one of its frame sinks: a
// grid of the shown frame at most every 100 ms, kept when it differs from
// the last one kept, back over the last minute and at most 150 of them; and
// the picture checks made of it, which tell a lasting change of the picture
// from a blink (a caret, a spinner) and from one still in progress.
//
//   auto history = std::make_shared<PictureHistory>();
//   surface.addFrameSink(history);
//   history->check(since, [&] { return PictureHistory::gridOf(latest); });
//
// Any thread.
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Lock.h"
#include "media/FrameSink.h"
#include "media/PictureGrid.h"
#include "media/PixelBuffer.h"

namespace tolvane {

class PictureHistory : public FrameSink {
public:
    // A grid of a buffer; none for a buffer whose luma can't be read.
    static std::optional<PictureGrid> gridOf(const std::shared_ptr<const PixelBuffer>& buffer);

    // Takes a grid of the frame's buffer when the last is 100 ms old (of
    // host media time); frames of images are left out.
    void append(const MirrorFrame& frame) override;

    // Whether the picture changed since media time `since`; `current` gives
    // the grid of the picture shown now, and is asked again after 100 ms to
    // tell a lasting change from one still in progress.
    PictureCheck check(double since, const std::function<std::optional<PictureGrid>()>& current) const;

private:
    struct Entry {
        double time = 0;
        PictureGrid grid;
    };

    mutable UnfairLock lock_;  // guards the fields below
    std::deque<Entry> grids_;
    double lastSample_ = 0;
};

}  // namespace tolvane
