// The screen's video: each access unit the session delivers is counted,
// stamped with the device's stream clock and decoded, in arrival order, on
// the engine's decode queue into the picture surface; and how fresh the
// shown picture is.
#include "nativeengine/NativeEngine.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

void NativeEngine::receiveVideo(std::span<const std::uint8_t> accessUnit, std::uint32_t rtpTimestamp,
                                std::uint32_t codec) {
    std::vector<std::uint8_t> unit(accessUnit.begin(), accessUnit.end());
    streamBytes_.record(static_cast<std::int64_t>(unit.size()));
    const auto time = streamClock_.write([&](std::optional<StreamClock>& clock) -> std::optional<double> {
        if (!clock) return std::nullopt;
        return clock->seconds(rtpTimestamp);
    });
    if (codec != 1 && codec != 2) {
        const bool first = unknownCodecLogged_.write([](bool& logged) { return !std::exchange(logged, true); });
        if (first)
            Log::error(logPrefix() + "native: video in codec " + std::to_string(codec) +
                       ", which this build doesn't decode: dropped");
        return;
    }
    const VideoCodec decodeAs = codec == 1 ? VideoCodec::hevc : VideoCodec::h264;
    // The job holds the decoder, not the engine: the engine is never
    // released on its own decode queue.
    decodeQueue_->async([decoder = decoder_, decodeAs, unit = std::move(unit), time] {
        decoder->setCodec(decodeAs);
        decoder->decode(unit, time);
    });
}

void NativeEngine::refreshPicture() { requestKeyframe(); }

double NativeEngine::pictureAge() const {
    const double age = video_->secondsSinceLastFrame();
    const auto failedAt = lock_.around([&] { return decodeFailedAt_; });
    if (failedAt) {
        const double sinceFailure = hostMediaTime() - *failedAt;
        if (age > sinceFailure && sinceFailure < 4) return 0;
    }
    return age;
}

bool NativeEngine::waitForPicture(double since, double within) {
    const double deadline = since + within + 2;
    for (;;) {
        const double now = hostMediaTime();
        if (now >= deadline) return now - pictureAge() > since;
        const double age = video_->secondsSinceLastFrame();
        const auto failedAt = lock_.around([&] { return decodeFailedAt_; });
        // A failed decode that no frame followed counts as a picture now.
        const bool failedSince = failedAt && now - *failedAt < 4 && age > now - *failedAt;
        const double lastFrameAt = failedSince ? now : now - age;
        if (lastFrameAt > since) {
            if (now - lastFrameAt >= 0.3) return true;
        } else if (now - since >= within) {
            return false;
        }
        try {
            this_task::sleep(std::chrono::milliseconds(50));
        } catch (const CancellationError&) {
            // Polling goes on to the verdict, which the deadline bounds.
        }
    }
}

}  // namespace tolvane
