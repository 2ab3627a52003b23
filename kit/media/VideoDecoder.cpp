/*
 * Feeds an Annex B stream to decoding sessions and replaces the session when the stream or an
 * error calls for it. decode splits each access unit, keeps the parameter sets, rebuilds format
 * and session if needed, and queues the picture units as one sample. Results return on the output
 * queue through a handler that reaches the decoder only by a weak pointer to Outputs. A broken
 * session is merely flagged there; the next decode call drops it, so that session_ is not touched
 * from the output queue.
 */
#include "media/VideoDecoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "media/MediaLog.h"
#include "media/VideoDecodeSession.h"

namespace tolvane {

// What the decode thread reaches of a decoder; it holds it only weakly.
struct VideoDecoder::Outputs {
    // Called on the output queue only, whereas onError is also called directly from decode.
    FrameCallback onFrame;
    ErrorCallback onError;
    // Set by the result handler on the output queue, then read and cleared by decode; hence the
    // protection.
    Protected<bool> sessionBroken{false};

    void error() const {
        if (onError) onError();
    }
};

namespace {
// A failed build is tried again only this long after it failed (seconds).
constexpr double rebuildBackOff = 0.5;
}  // namespace

// Minus infinity as the last failure puts the back-off infinitely far in the past, so the first
// build is never held up.
VideoDecoder::VideoDecoder(Codec codec)
    : codec_(codec),
      fullRangeByDefault_(codec == Codec::hevc),
      outputs_(std::make_shared<Outputs>()),
      rebuildFailedAt_(-std::numeric_limits<double>::infinity()),
      queue_(std::make_unique<VideoDecodeQueue>("tolvane.video.decode")),
      outputQueue_(std::make_unique<DispatchQueue>("tolvane.video.output")) {}

VideoDecoder::~VideoDecoder() {
    // Ending the session first wakes a decoding thread that waits for room in the output queue.
    // Releasing the outputs then makes later handlers do nothing. The decode queue must go before
    // the output queue, since its last sample may still post there.
    dropSession();
    outputs_.reset();
    // Waits for a picture being decoded now, then for one being handed out.
    queue_.reset();
    outputQueue_.reset();
}

void VideoDecoder::setOnFrame(FrameCallback callback) { outputs_->onFrame = std::move(callback); }
void VideoDecoder::setOnError(ErrorCallback callback) { outputs_->onError = std::move(callback); }

void VideoDecoder::setCodec(Codec codec) {
    if (codec == codec_) return;
    dropSession();
    format_.reset();
    // Sets are stored by unit type, and the type numbers of one codec mean something else in the
    // other. The back-off is lifted too, as the failure belonged to the old stream.
    parameterSets_.clear();
    rebuildFailedAt_ = -std::numeric_limits<double>::infinity();
    codec_ = codec;
}

// Ends the session, so its waiting samples are lost. rebuild instead only releases its pointer and
// lets them finish.
void VideoDecoder::dropSession() {
    if (session_) session_->invalidate();
    session_.reset();
}

void VideoDecoder::decode(std::span<const std::uint8_t> accessUnit, std::optional<double> timestamp) {
    bool setsChanged = false;
    bool keyFrame = false;
    // These spans point into the caller's access unit and are used only during this call.
    std::vector<std::span<const std::uint8_t>> pictures;
    forEachAnnexBUnit(accessUnit, [&](std::span<const std::uint8_t> unit) {
        const std::uint8_t type = nalUnitType(unit, codec_);
        switch (unitRole(type, codec_)) {
            case UnitRole::parameterSet: {
                const auto stored = parameterSets_.find(type);
                // Streams commonly repeat their sets; only different bytes count as a change, or
                // each repeat would make a new session.
                if (stored != parameterSets_.end() && std::equal(unit.begin(), unit.end(), stored->second.begin(),
                                                                 stored->second.end()))
                    break;
                parameterSets_[type].assign(unit.begin(), unit.end());
                setsChanged = true;
                break;
            }
            case UnitRole::dropped: break;
            case UnitRole::picture:
                // One key frame unit is enough to mark the whole access unit.
                keyFrame = keyFrame || isKeyFrameUnit(type, codec_);
                pictures.push_back(unit);
                break;
        }
    });

    // Reads and clears the flag in one step, so a break reported meanwhile is not lost. Dropping
    // comes before the rebuild test, which then sees that there is no session.
    if (outputs_->sessionBroken.write([](bool& broken) { return std::exchange(broken, false); })) dropSession();
    // Changed sets rebuild at once, whatever the back-off. Otherwise a missing session is retried
    // after the pause: after a failure at 10.0 s, a call at 10.3 s does not try and one at 10.6 s
    // does.
    if (setsChanged || ((!format_ || !session_) && hostMediaTime() - rebuildFailedAt_ > rebuildBackOff)) rebuild();
    // An access unit with parameter sets alone is complete here and no error.
    if (pictures.empty()) return;
    if (!format_ || !session_) return outputs_->error();

    std::weak_ptr<Outputs> weak = outputs_;
    const int status = session_->decode(
        lengthPrefixed(pictures), timestamp, keyFrame,
        [weak, keyFrame](int result, std::shared_ptr<const PixelBuffer> picture, std::optional<double> stamp) {
            const auto outputs = weak.lock();
            if (!outputs) return;
            // Tested before the general failure, because these statuses must also mark the session
            // for replacement.
            if (VideoDecodeSession::isUnusable(result)) {
                outputs->sessionBroken.set(true);
                return outputs->error();
            }
            if (result != 0) return outputs->error();
            if (picture && outputs->onFrame) outputs->onFrame(std::move(picture), stamp, keyFrame);
        });
    // A nonzero status means the sample was refused and the handler will not run, so the error is
    // told here.
    if (status == 0) return;
    MediaLog::error(fmt::format("{} decode failed ({})", videoCodecLabel(codec_), status));
    if (VideoDecodeSession::isUnusable(status)) dropSession();
    outputs_->error();
}

void VideoDecoder::rebuild() {
    std::vector<std::span<const std::uint8_t>> sets;
    const auto types = parameterSetTypes(codec_);
    for (const std::uint8_t type : types)
        if (const auto stored = parameterSets_.find(type); stored != parameterSets_.end())
            sets.emplace_back(stored->second);
    // Until every type has arrived nothing is touched: a present session stays and no back-off
    // starts.
    if (sets.size() < types.size()) return;
    // The old session is let go rather than ended: the samples already
    // queued for it are of the old stream and still decode with it, ahead
    // of the new session's, so a change of size loses no picture.
    session_.reset();

    auto made = makeFormatDescription(sets, codec_, std::nullopt);
    // A first description lacking colour extensions is built a second time with the missing ones
    // supplied. The status checked below is that of the last build.
    if (made.description)
        if (auto missing = missingColourExtensions(*made.description); !missing.empty())
            made = makeFormatDescription(sets, codec_, missing);
    if (made.status != 0 || !made.description) {
        MediaLog::error(fmt::format("{} format description failed ({})", videoCodecLabel(codec_), made.status));
        // Without a format, decode reports an error for each access unit with pictures and tries
        // again after the back-off.
        format_.reset();
        rebuildFailedAt_ = hostMediaTime();
        return;
    }
    format_ = std::move(made.description);

    auto created = VideoDecodeSession::create(*format_, pixelFormat(*format_, fullRangeByDefault_), *queue_,
                                              *outputQueue_);
    if (created.status == 0 && created.session) {
        session_ = std::move(created.session);
        return;
    }
    MediaLog::error(fmt::format("VTDecompressionSessionCreate failed ({})", created.status));
    // The format stays but there is no session, which is enough for decode to retry later.
    rebuildFailedAt_ = hostMediaTime();
}

bool VideoDecoder::canDecodeHEVC444() {
    // A function-local static runs the probe once, at the first call, even with several threads
    // calling; later calls return the stored answer.
    static const bool decodes = [] {
        // Range Extensions profile, level 30, 4:4:4, 64 x 64 luma samples, 8 bits.
        static constexpr std::uint8_t videoParameterSet[] = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x04, 0x08,
                                                             0x00, 0x00, 0x03, 0x00, 0x9E, 0x28, 0x00, 0x00,
                                                             0x03, 0x00, 0x00, 0x1E, 0xBA, 0x02, 0x40};
        static constexpr std::uint8_t sequenceParameterSet[] = {
            0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9E, 0x28, 0x00, 0x00, 0x03,
            0x00, 0x00, 0x1E, 0x90, 0x04, 0x10, 0x20, 0xB2, 0xDD, 0x49, 0x26, 0x57, 0x80, 0xB6,
            0x04, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x78, 0x20};
        static constexpr std::uint8_t pictureParameterSet[] = {0x44, 0x01, 0xC1, 0x70, 0x30, 0x60, 0x11, 0x20};
        const auto made = makeFormatDescription({videoParameterSet, sequenceParameterSet, pictureParameterSet},
                                                Codec::hevc, std::nullopt);
        if (!made.description || made.status != 0) return false;
        // Stops before opening a decoder if the description itself does not read as 4:4:4.
        if (chromaFormat(*made.description) != 3) return false;
        return VideoDecodeSession::opensWith444Pictures(*made.description);
    }();
    return decodes;
}

}  // namespace tolvane
