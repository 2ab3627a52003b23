#pragma once
// One display's framebuffer in shared memory, laid out as
// private/FramebufferLayout.h says: a header, then two whole pictures. The
// device draws into the back slot and publishes it; readers map the same
// memory through the descriptor and copy the front slot.
#include <cstddef>
#include <cstdint>

#include "private/XpcValue.h"

namespace tolvane::simdevice {

class FramebufferMemory {
public:
    // Makes the memory (sealed so that it can't shrink under a reader) with
    // both slots black. Throws std::system_error when the system refuses.
    FramebufferMemory(int width, int height, std::uint32_t screenID);
    ~FramebufferMemory();
    FramebufferMemory(const FramebufferMemory&) = delete;
    FramebufferMemory& operator=(const FramebufferMemory&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const priv::SharedFd& fd() const { return fd_; }

    // The slot not in front, to draw the next picture into.
    std::uint8_t* backSlot();
    const std::uint8_t* frontSlot() const;
    // Puts the back slot in front: the sequence goes odd, the front slot,
    // content turns and drawn-at change, the sequence goes even again.
    void publish(std::uint32_t contentTurns);
    std::uint64_t sequence() const;

private:
    std::uint32_t frontIndex() const;
    std::uint8_t* slot(std::uint32_t index) const;

    int width_, height_;
    std::size_t bytesPerRow_;
    std::size_t size_;
    priv::SharedFd fd_;
    std::uint8_t* base_ = nullptr;
};

}  // namespace tolvane::simdevice
