// The device's screen as the session delivers it: one encoded access unit
// per picture, counted, given a stream time from the device's RTP clock and
// decoded on the engine's serial decode queue into the surface; and how
// fresh the shown picture is.
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "media/PictureGrid.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

void NativeEngine::receiveVideo(std::span<const std::uint8_t> accessUnit, std::uint32_t rtpTimestamp,
                                std::uint32_t codec) {
    // Copied once: the bridge's bytes live only during its call.
    std::vector<std::uint8_t> unit(accessUnit.begin(), accessUnit.end());
    state_->streamBytes_.record(static_cast<std::int64_t>(unit.size()));
    const auto time =
        state_->streamClock_.write([&](std::optional<StreamClock>& clock) -> std::optional<double> {
            if (!clock) return std::nullopt;
            return clock->seconds(rtpTimestamp);
        });
    if (codec != 1 && codec != 2) {
        const bool first =
            state_->unknownCodecLogged_.write([](bool& logged) { return !std::exchange(logged, true); });
        if (first)
            Log::error(logPrefix() + "native: video in codec " + std::to_string(codec) +
                       ", which this build doesn't decode: dropped");
        return;
    }
    const VideoCodec decodeAs = codec == 1 ? VideoCodec::hevc : VideoCodec::h264;
    // The job holds the decoder, not the engine, so the engine never ends
    // on its own decode queue.
    state_->decodeQueue_->async([decoder = state_->decoder_, decodeAs, unit = std::move(unit), time] {
        decoder->setCodec(decodeAs);
        decoder->decode(unit, time);
    });
}

void NativeEngine::refreshPicture() { requestKeyframe(); }

double NativeEngine::pictureAge() const {
    const double age = state_->video_->secondsSinceLastFrame();
    const auto failedAt = state_->lock_.around([&] { return state_->decodeFailedAt_; });
    if (failedAt) {
        // A picture that failed to decode is a new picture for a while.
        const double sinceFailure = hostMediaTime() - *failedAt;
        if (age > sinceFailure && sinceFailure < 4) return 0;
    }
    return age;
}

double NativeEngine::frozenSeconds() const {
    const auto failedAt = state_->lock_.around([&] { return state_->decodeFailedAt_; });
    if (!failedAt) return 0;
    const double sinceFailure = hostMediaTime() - *failedAt;
    const double age = state_->video_->secondsSinceLastFrame();
    return sinceFailure <= age ? sinceFailure : 0;
}

bool NativeEngine::waitForPicture(double since, double within, const PictureGrid* before) {
    const double deadline = since + within + 2;
    // Frames up to this time were looked at and showed the picture from
    // before again.
    double unchangedUntil = since;
    const auto showsAnother = [&] {
        if (!before) return true;
        const auto now = state_->video_->pictureGrid();
        return !now || now->changes(*before);
    };
    for (;;) {
        const double now = hostMediaTime();
        if (now >= deadline || this_task::isCancelled()) {
            const bool newer = (hostMediaTime() - pictureAge()) > unchangedUntil;
            return newer && showsAnother();
        }
        const double age = state_->video_->secondsSinceLastFrame();
        const auto failedAt = state_->lock_.around([&] { return state_->decodeFailedAt_; });
        const bool freshFailure = failedAt && now - *failedAt < 4 && age > now - *failedAt;
        const double lastFrameAt = freshFailure ? now : now - age;
        if (lastFrameAt > unchangedUntil) {
            if (now - lastFrameAt >= 0.3) {
                if (freshFailure || showsAnother()) return true;
                unchangedUntil = lastFrameAt;
            }
        } else if (now - since >= within) {
            return false;
        }
        pause(0.05);
    }
}

}  // namespace tolvane
