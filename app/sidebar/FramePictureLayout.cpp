#include "sidebar/FramePictureLayout.h"

#include <algorithm>
#include <cmath>

#include "devices/DeviceRecord.h"
#include "foundation/Json.h"
#include "frames/FrameResolution.h"

namespace tolvane::FramePictureLayout {

bool isTelevision(const DeviceRecord& device) {
    if (device.emulator) return device.emulator->isAndroidTV;
    return device.androidPhone && device.androidPhone->tvBuild;
}

std::string renderKey(const DeviceRecord& device, double displayScale) {
    std::string shape;
    if (const auto wearOS = device.wearOS())
        shape = *wearOS == DeviceCatalog::WearOSShape::round ? "round" : "square";
    return device.udid.text() + " " + device.productType.value_or("") + " " + shape + " " +
           (isTelevision(device) ? "true" : "false") + " " + formatDouble(displayScale, true);
}

FrameQuery frameQuery(const DeviceRecord& device) {
    FrameQuery query;
    query.productType = device.productType;
    query.enclosureColor = device.enclosureColor;
    query.isPad = device.isTablet();
    if (device.emulator && device.emulator->screenWidth && device.emulator->screenHeight)
        query.screenPixels = Size{static_cast<double>(*device.emulator->screenWidth),
                                  static_cast<double>(*device.emulator->screenHeight)};
    query.isAndroid = device.isAndroid();
    if (device.androidPhone) {
        query.codename = device.androidPhone->codename;
        query.panel = device.androidPhone->display;
    }
    query.wearOS = device.wearOS();
    query.television = isTelevision(device);
    return query;
}

DeviceFrame frame(const DeviceRecord& device) {
    const FrameQuery q = frameQuery(device);
    return DeviceCatalog::frame(q.productType, q.enclosureColor, q.isPad, q.screenPixels, std::nullopt,
                                q.isAndroid, q.codename, q.panel, q.wearOS, q.television);
}

RenderSize renderSize(const Rect& bounds, double displayScale) {
    RenderSize size;
    size.pixelsPerMM = displayScale * renderHeight / bounds.height();
    size.pixelWidth = std::llround(bounds.width() * size.pixelsPerMM);
    size.pixelHeight = std::llround(bounds.height() * size.pixelsPerMM);
    size.origin = {bounds.minX(), bounds.minY()};
    return size;
}

Placement placement(const DeviceFrame& frame, double height) {
    const Rect bounds = frame.bounds();
    const double s = height / bounds.height();
    const double left = bounds.minX(), top = bounds.minY();
    Placement p;
    p.area = {bounds.width() * s, height};
    const Size body = frame.bodySize;
    const double bodyX = -body.width / 2 - left, bodyY = -body.height / 2 - top;
    p.shadowBody = Rect(bodyX * s + 2, bodyY * s + 2, std::max(0.0, body.width * s - 4),
                        std::max(0.0, body.height * s - 4));
    p.shadowRadius = std::min(std::min(body.width, body.height) / 2, frame.approximateBodyRadius()) * s;
    const Rect screen = frame.screen.standardized();
    p.screen =
        Rect((screen.minX() - left) * s, (screen.minY() - top) * s, screen.width() * s, screen.height() * s);
    const auto radii = frame.screenClipRadii();
    for (std::size_t i = 0; i < 4; ++i) p.screenRadii[i] = radii[i] * s;
    return p;
}

}  // namespace tolvane::FramePictureLayout
