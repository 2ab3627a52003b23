// The picture: the mirroring server's video decoded into the surface, the
// emulator's own pictures, and fresh pictures when one is needed.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

std::optional<std::int64_t> AndroidEngine::bytesPerSecond() const {
    return counter_.lastSecondTotal();
}

void AndroidEngine::refreshPicture() {}

void AndroidEngine::videoPacket(std::vector<std::uint8_t>, std::optional<double>) {}

void AndroidEngine::emulatorFrame(const EmulatorFrame&) {}

void AndroidEngine::pictureNeeded() {}

void AndroidEngine::showLastFrame() {}

}  // namespace tolvane
