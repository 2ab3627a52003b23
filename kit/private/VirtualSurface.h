#pragma once
// A virtual display's framebuffer as a surface: the shared memory the device
// passed (private/FramebufferLayout.h), mapped read-only. lockReadOnly gives
// the picture in front; the device draws the next one into the other slot,
// so the front stays whole while a reader copies it unless the device
// publishes twice meanwhile, which the seed (the publishing sequence) shows.
#include <memory>

#include "private/SimPlatform.h"

namespace tolvane::priv {

class VirtualSurface : public Surface {
  public:
    // Null when the memory isn't a framebuffer of this layout.
    static std::shared_ptr<VirtualSurface> map(const SharedFd& memory);
    ~VirtualSurface() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }
    int bytesPerElement() const override { return 4; }
    std::uint32_t pixelFormat() const override { return pixelFormatBGRA; }
    const std::uint8_t* lockReadOnly() override;
    void unlockReadOnly() override {}
    std::uint64_t seed() const override;

    std::uint32_t screenID() const;
    std::uint32_t contentTurns() const;

  private:
    VirtualSurface(const std::uint8_t* base, std::size_t size);
    std::uint32_t u32(std::size_t at) const;
    std::uint64_t u64(std::size_t at) const;

    const std::uint8_t* base_;
    std::size_t size_;
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerRow_ = 0;
};

}  // namespace tolvane::priv
