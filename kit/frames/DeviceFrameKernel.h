#pragma once
// The kernel that shades device-frame pixels: the frame as a flat scene of
// signed distances in millimetres (the body's superellipse outline, a
// watch's crown guard, the screen opening less its cutout, bezel marks,
// buttons), a surface normal at every point from that distance (the band
// rolls away toward the sides, the glass has a rolled edge, buttons are
// rounded or flat, a crown is a knurled cylinder), lit by a synthetic studio
// as in product photography. Edges are supersampled only where they are. A
// second mode paints one facet of the side wall of a device turned in 3-D.
//
// It reads nothing but the parameter block the renderer fills (see
// DeviceFrameRenderer::parameters) and writes one premultiplied RGBA pixel
// per call, allocating nothing, so any number of threads can run it at once.
#include <array>
#include <cstdint>
#include <memory>

namespace tolvane {

// 58 vectors of four single-precision floats: everything the kernel knows
// of the frame, the image and the pose. The layout is fixed vector by vector
// (DeviceFrameRenderer.cpp fills it; DeviceFrameKernel.cpp reads it).
struct DeviceFrameParameters {
    static constexpr int count = 58;
    std::array<std::array<float, 4>, count> vectors{};

    std::array<float, 4>& operator[](int k) { return vectors[static_cast<std::size_t>(k)]; }
    const std::array<float, 4>& operator[](int k) const { return vectors[static_cast<std::size_t>(k)]; }
};
static_assert(sizeof(DeviceFrameParameters) == 58 * 16);

// The scene decoded once from a parameter block, for every pixel of one
// image.
struct DeviceFrameScene;

class DeviceFrameKernel {
  public:
    explicit DeviceFrameKernel(const DeviceFrameParameters& parameters);
    ~DeviceFrameKernel();
    DeviceFrameKernel(const DeviceFrameKernel&) = delete;
    DeviceFrameKernel& operator=(const DeviceFrameKernel&) = delete;

    int width() const;
    int height() const;
    // Writes the four bytes (red, green, blue, alpha; premultiplied, sRGB)
    // of the pixel at column x, row y of the image to `out`. Pixels outside
    // the image are left alone.
    void renderPixel(int x, int y, std::uint8_t* out) const;
    // Every pixel of rows [first, end) into the image's buffer (4 × width
    // bytes per row, rows from the top).
    void renderRows(int first, int end, std::uint8_t* image) const;

  private:
    std::unique_ptr<const DeviceFrameScene> scene_;
};

}  // namespace tolvane
