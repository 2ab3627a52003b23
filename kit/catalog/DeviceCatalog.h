#pragma once
// The built-in catalogue of device models, the look-ups that name devices,
// and the generic models for devices the catalogue lacks. A namespace, so
// that the frames area (kit/frames) adds the frames it resolves beside them.
#include <optional>
#include <string>
#include <string_view>

#include "catalog/DeviceModel.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"

namespace tolvane {

struct AndroidDisplay;

namespace DeviceCatalog {
enum class WearOSShape { round, square };

// The model whose identifiers hold an Apple product type (exact), else
// the first Android model that matches it.
std::optional<DeviceModel> model(const std::optional<std::string>& productType);
// The Android model that matches the model text, else the codename.
std::optional<DeviceModel> androidModel(const std::optional<std::string>& model,
                                        const std::optional<std::string>& codename);
// The marketing name of an Apple TV or Apple Vision Pro product type.
std::optional<std::string> displayDeviceName(const std::optional<std::string>& productType);

// Prefix tests on a product type, case-sensitive; false for none.
bool isWatch(const std::optional<std::string>& productType);
bool isTV(const std::optional<std::string>& productType);
bool isVision(const std::optional<std::string>& productType);

// Generic models, sized from the screen's pixels (in either order) so the
// frame has the picture's proportions; a default size without them.
DeviceModel generic(bool isPad, std::optional<Size> screenPixels = std::nullopt);
// Fitted to the display the device reports, when it reports one.
DeviceModel genericAndroid(bool isTablet, std::optional<Size> screenPixels,
                           const std::optional<AndroidDisplay>& panel);
DeviceModel genericWatch(std::optional<Size> screenPixels = std::nullopt);
DeviceModel genericWearOS(WearOSShape shape, std::optional<Size> screenPixels = std::nullopt);
DeviceModel genericTV(std::optional<Size> screenPixels = std::nullopt);
DeviceModel genericVision(std::optional<Size> screenPixels = std::nullopt);

// For frame resolution: the Android model without a display, the
// physical size of a display (mm, smaller side first), the cutout a
// display's reported cutout stands for, and a catalogue model given the
// cutout its device reports.
DeviceModel genericAndroid(bool isTablet, std::optional<Size> screenPixels = std::nullopt);
Size panelScreenSize(const AndroidDisplay& panel, const DeviceModel& fallback);
std::optional<DeviceModel::Cutout> panelCutout(const AndroidDisplay& panel, const DeviceModel::Rect& screen,
                                               DeviceModel::PixelSize pixels);
DeviceModel withPanelCutout(DeviceModel model, const AndroidDisplay& panel);
}  // namespace DeviceCatalog

template <>
struct EnumTraits<DeviceCatalog::WearOSShape> {
    using E = DeviceCatalog::WearOSShape;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::round, "round"},
        {E::square, "square"},
    }}};
};

}  // namespace tolvane
