#pragma once
// A layer that shows decoded samples: what a window hosts to show a
// device's picture. It keeps the sample shown now; a flush can blank it,
// and a renderer that failed shows nothing more until it is flushed.
// Whoever draws the layer watches shownChanged and reads shown().
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Signal.h"
#include "media/PixelBuffer.h"

namespace tolvane {

// One sample ready for a display layer: the picture and when to show it.
struct DisplaySample {
    std::shared_ptr<const PixelBuffer> buffer;
    double presentationTime = 0;  // host media clock
    bool displayImmediately = false;
};

enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

class DisplayLayer {
public:
    enum class Status { unknown, rendering, failed };

    VideoGravity videoGravity = VideoGravity::resizeAspect;
    std::uint32_t backgroundColor = 0x000000ff;  // RGBA

    void enqueue(const DisplaySample& sample);
    // Drops what is queued; with `removingImage` the layer goes blank too.
    // Clears a failure.
    void flush(bool removingImage);

    Status status() const;
    // The renderer stopped (a lost display, a sample it could not show):
    // nothing more is shown until the next flush.
    void fail();

    // The sample shown now; none while blank.
    std::optional<DisplaySample> shown() const;
    // Samples enqueued and shown, and flushes, since the layer was made.
    std::uint64_t samplesShown() const;
    std::uint64_t flushes() const;

    // Told after each change of what shown() gives (a sample shown, a flush
    // that blanked a picture), on the thread that made it, outside the
    // layer's lock.
    Signal<> shownChanged;

private:
    mutable std::mutex mutex_;
    Status status_ = Status::unknown;
    std::optional<DisplaySample> shown_;
    std::uint64_t samplesShown_ = 0;
    std::uint64_t flushes_ = 0;
};

}  // namespace tolvane
