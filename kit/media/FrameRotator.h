#pragma once
// Turns pictures by clockwise quarter turns: decoded BGRA buffers into
// buffers of a reused pool (FrameRotator), and still images (rotatedImage).
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "foundation/Lock.h"
#include "media/PixelBuffer.h"
#include "media/RGBAImage.h"

namespace tolvane {

class FrameRotator {
public:
    // The buffer turned clockwise by 1...3 quarter turns; none for a format
    // it cannot turn or a turn count outside 1...3. Rotations of one rotator
    // run one at a time.
    std::shared_ptr<const PixelBuffer> rotate(const std::shared_ptr<const PixelBuffer>& buffer, int turns);

    // The turn count the rotation is set to (-1 before the first); how many
    // times it was set.
    int turns() const;
    int rotationChanges() const;

private:
    mutable UnfairLock lock_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::optional<std::tuple<int, int, std::uint32_t>> poolKey_;
    int turns_ = -1;
    int rotationChanges_ = 0;
};

// The image turned clockwise by `quarterTurns` (taken modulo 4); the image
// itself for 0.
std::shared_ptr<const RGBAImage> rotatedImage(const std::shared_ptr<const RGBAImage>& image, int quarterTurns);

}  // namespace tolvane
