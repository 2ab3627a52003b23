#pragma once
// Paints device frames into pictures: the body with its band, glass, bezel
// marks and cutout, each hardware button alone, or one facet of the side
// wall of a device turned in 3-D. For each picture it fills a parameter
// block from the frame and runs the shading kernel (DeviceFrameKernel) once
// per pixel, the rows shared out among a few threads. Calls block until
// every picture is done, so callers keep them off the main thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameKernel.h"
#include "media/RGBAImage.h"

namespace tolvane {

class DeviceFrameRenderer {
  public:
    // What one picture shows.
    struct Layer {
        // Body, glass, bezel marks, cutout and every button.
        struct All {
            bool operator==(const All&) const = default;
        };
        // The same without the buttons.
        struct Body {
            bool operator==(const Body&) const = default;
        };
        // Only the button at this index of the frame's buttons; the body's
        // area stays transparent.
        struct Button {
            std::int64_t index = 0;
            bool operator==(const Button&) const = default;
        };
        // One flat facet of the side wall: two points (view mm) along the
        // body's outline and the wall's depth (mm).
        struct Wall {
            Point start;
            Point end;
            double depth = 0;
            bool operator==(const Wall&) const = default;
        };
        std::variant<All, Body, Button, Wall> value;

        static Layer all() { return {All{}}; }
        static Layer body() { return {Body{}}; }
        static Layer button(std::int64_t index) { return {Button{index}}; }
        static Layer wall(Point start, Point end, double depth) { return {Wall{start, end, depth}}; }
        bool operator==(const Layer&) const = default;
        std::size_t hashValue() const;
    };

    // A device turned in 3-D.
    struct Pose {
        // The 3 × 3 rotation by rows (x right, y down, z toward the
        // observer); only a list of exactly nine values is used.
        std::vector<double> rotation;
        Point pivot;             // view mm: the point the device turns about
        Point eye;               // view mm: where the eye stands over the picture plane
        double eyeDistance = 0;  // mm from the device's face
        bool operator==(const Pose&) const = default;
        std::size_t hashValue() const;
    };

    // One picture to render.
    struct Job {
        Layer layer;
        std::int64_t pixelWidth = 0;
        std::int64_t pixelHeight = 0;
        double pixelsPerMM = 1;
        Point origin;  // view mm at the picture's top-left corner
        std::optional<Pose> pose = std::nullopt;
        bool operator==(const Job&) const = default;
        std::size_t hashValue() const;
    };

    // The most pixels one picture may have (256 MB of output).
    static constexpr std::int64_t maxPixels = 63'999'999;

    static DeviceFrameRenderer& shared();

    // Always true: the kernel runs on the processor.
    bool isAvailable() const { return true; }

    // One picture per job, in order: premultiplied RGBA, sRGB, rows from the
    // top. A job gets none when its width or height is not positive, when it
    // has more than maxPixels pixels, or when its memory can't be had; the
    // other jobs are rendered all the same.
    std::vector<std::shared_ptr<const RGBAImage>> render(const DeviceFrame& frame,
                                                         const std::vector<Job>& jobs) const;
    // One job without a pose; throws TolvaneError "bad frame size" when it
    // gets no picture.
    std::shared_ptr<const RGBAImage> render(const DeviceFrame& frame, const Layer& layer,
                                            std::int64_t pixelWidth, std::int64_t pixelHeight,
                                            double pixelsPerMM, Point origin) const;

    // The block the kernel reads for one picture.
    static DeviceFrameParameters parameters(const DeviceFrame& frame, const Layer& layer,
                                            std::int64_t pixelWidth, std::int64_t pixelHeight,
                                            const std::optional<Pose>& pose, double pixelsPerMM,
                                            Point origin);
    // A 0xRRGGBB colour in linear light per channel (sRGB decoding), with 0
    // in the fourth lane.
    static std::array<float, 4> linear(std::uint32_t rgb);

  private:
    DeviceFrameRenderer() = default;
};

}  // namespace tolvane
