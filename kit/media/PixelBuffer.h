#pragma once
// A picture in the layout a framebuffer has: rows of bytesPerRow bytes, top
// row first, in a named pixel format ('BGRA': blue, green, red, alpha bytes),
// tagged with its colour space. Buffers come from a PixelBufferPool of one
// size and format and go back to it when their last holder lets go, so a
// steady stream of frames allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane {

// 'BGRA': blue, green, red and alpha bytes, four to a pixel.
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241;
// '420f': 8-bit luma plane, then interleaved half-size chroma (full range).
// A PixelBuffer of this format holds its luma plane in `bytes`.
inline constexpr std::uint32_t pixelFormat420BiPlanarFullRange = 0x34323066;

inline bool isPlanarPixelFormat(std::uint32_t format) { return format == pixelFormat420BiPlanarFullRange; }

// bt709: the primaries sRGB shares.
enum class ColorPrimaries { p3D65, bt709 };
enum class TransferFunction { sRGB };

struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> bytes;  // bytesPerRow * height
    std::optional<ColorPrimaries> colorPrimaries;
    std::optional<TransferFunction> transferFunction;

    const std::uint8_t* row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * bytesPerRow; }
    std::uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * bytesPerRow; }
};

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Nothing for a size below 1 x 1 or an element size outside 1...16.
    static std::shared_ptr<PixelBufferPool> make(int width, int height, std::uint32_t pixelFormat,
                                                 int bytesPerElement = 4);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }

    // A buffer of the pool's size and format, a used one when one came back.
    // Its contents and colour tags are whatever the last holder left.
    std::shared_ptr<PixelBuffer> take();
    // Buffers waiting to be taken again.
    std::size_t idle() const;

private:
    PixelBufferPool(int width, int height, std::uint32_t pixelFormat, std::size_t bytesPerRow);
    void giveBack(PixelBuffer* buffer);

    int width_, height_;
    std::uint32_t pixelFormat_;
    std::size_t bytesPerRow_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> idle_;
};

}  // namespace tolvane
