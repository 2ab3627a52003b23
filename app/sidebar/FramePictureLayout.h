#pragma once
// What the framed device picture works out before it draws: the key its
// render is kept under, the frame the catalogue gives the device, the pixel
// size of that render, and where the shadow and the screen go at a height.
// No widget here: the view paints what these give.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"

namespace tolvane {

struct DeviceRecord;

namespace FramePictureLayout {

// The points of height every render is made for, whatever the shown height:
// the image is scaled to the picture, so resizing it costs no new render.
inline constexpr double renderHeight = 900;

// An Android TV: an emulator of a TV image, else a phone of a TV build.
bool isTelevision(const DeviceRecord& device);

// The UDID, product type (empty when unknown), Wear OS shape ("round",
// "square" or empty), television flag and display scale, joined by blanks:
// "SIM-1 iPhone17,1  false 2.0". Height and booting don't change it.
std::string renderKey(const DeviceRecord& device, double displayScale);

// What the catalogue is asked for the device's frame.
struct FrameQuery {
    std::optional<std::string> productType;
    std::optional<std::string> enclosureColor;
    bool isPad = false;
    // The emulator's screen, only when both of its sides are known.
    std::optional<Size> screenPixels;
    bool isAndroid = false;
    std::optional<std::string> codename;
    std::optional<AndroidDisplay> panel;
    std::optional<DeviceCatalog::WearOSShape> wearOS;
    bool television = false;
};
FrameQuery frameQuery(const DeviceRecord& device);
DeviceFrame frame(const DeviceRecord& device);

// The render of a frame whose bounds these are, at a display scale.
struct RenderSize {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double pixelsPerMM = 0;
    Point origin;  // the bounds' minimum corner, mm
    bool operator==(const RenderSize&) const = default;
};
RenderSize renderSize(const Rect& bounds, double displayScale);

// The picture at a height, in points from its top-left corner.
struct Placement {
    Size area;  // bounds width × s by the height
    // The body less 2 points on every side, its shadow's shape.
    Rect shadowBody;
    double shadowRadius = 0;
    Rect screen;
    std::array<double, 4> screenRadii{};  // top left, top right, bottom right, bottom left
};
Placement placement(const DeviceFrame& frame, double height);

}  // namespace FramePictureLayout
}  // namespace tolvane
