// The picture: the mirroring server's video decoded into the surface, the
// emulator's own pictures turned and drawn, and fresh pictures when one is
// needed.
#include <cmath>

#include "androidengine/AndroidEngine.h"
#include "foundation/Clock.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

std::optional<std::int64_t> AndroidEngine::bytesPerSecond() const {
    return counter_.lastSecondTotal();
}

void AndroidEngine::videoPacket(std::vector<std::uint8_t> packet, std::optional<double> presentationTime) {
    counter_.record(static_cast<std::int64_t>(packet.size()));
    std::optional<double> time;
    if (presentationTime)
        time = lock_.around([&] { return cadence_.add(*presentationTime); }).value_or(*presentationTime);
    decoder_->decode(packet, time);
}

void AndroidEngine::emulatorFrame(const EmulatorFrame& frame) {
    counter_.record(frame.bytes);
    if (!frame.picture) return;
    const auto check = lock_.around([&] { return takeEmulatorFrame(frame, hostMediaTime()); });
    showLastFrame();
    if (check)
        Task<>::spawn([self = shared_from_this(), fullRead = *check] { self->checkPicture(fullRead); },
                      "tolvane.android.picture-check");
}

std::optional<bool> AndroidEngine::takeEmulatorFrame(const EmulatorFrame& frame, double now) {
    emulatorTurns_ = frame.quarterTurns;
    if (lastFrame_ &&
        (lastFrame_->width != frame.picture->width || lastFrame_->height != frame.picture->height))
        displayStale_ = true;
    lastFrame_ = frame.picture;
    if (frame.presentationTime)
        lastFrameTimestamp_ = cadence_.add(*frame.presentationTime).value_or(*frame.presentationTime);
    else
        lastFrameTimestamp_ = cadence_.add(now);
    if (pictureCheckRunning_) return std::nullopt;
    bool fullRead;
    if (displayStale_)
        fullRead = true;
    else if (now - rotationCheckedAt_ >= 1)
        fullRead = !rotation_->display();
    else
        return std::nullopt;
    rotationCheckedAt_ = now;
    pictureCheckRunning_ = true;
    displayStale_ = false;
    return fullRead;
}

void AndroidEngine::checkPicture(bool fullRead) {
    if (fullRead)
        rotation_->readDisplay();
    else
        rotation_->readRotation();
    lock_.around([&] { pictureCheckRunning_ = false; });
}

void AndroidEngine::showLastFrame() {
    const bool sizeChanged = showing_.around([&] {
        std::shared_ptr<const PixelBuffer> frame;
        std::optional<double> timestamp;
        int turns = 0;
        const bool drawn = lock_.around([&] {
            if (!lastFrame_) {
                lastFrameTimestamp_.reset();
                return false;
            }
            const auto rotation = rotation_->displayRotation().value_or(0);
            turns = static_cast<int>((-emulatorTurns_ - rotation) & 3);
            frame = lastFrame_;
            timestamp = std::exchange(lastFrameTimestamp_, std::nullopt);
            return true;
        });
        if (!drawn) return false;
        video_->setQuarterTurns(turns);
        video_->enqueue(frame, timestamp);
        Size size{double(frame->width), double(frame->height)};
        if (turns % 2 == 1) std::swap(size.width, size.height);
        return rotation_->pictureSizeChanged(size);
    });
    if (sizeChanged)
        publish(lock_.around([&] { return updateStatus(EngineStatus::Phase::streaming, status_.message); }));
}

void AndroidEngine::pictureNeeded() {
    const bool due = lock_.around([&] {
        const double now = hostMediaTime();
        if (now - lastVideoReset_ < 1) return false;
        lastVideoReset_ = now;
        return true;
    });
    if (due) refreshPicture();
}

void AndroidEngine::refreshPicture() {
    if (lock_.around([&] { return emulatorPicture_ && lastFrame_ != nullptr; })) {
        showLastFrame();
        return;
    }
    try {
        backend_->send(ScrcpyProtocol::resetVideo());
    } catch (const std::exception&) {
        // Without a connection there is no picture to ask for.
    }
}

}  // namespace tolvane
