#pragma once
// The built-in catalogue of device models, the look-ups that name devices,
// and the generic models for devices the catalogue lacks.
#include <optional>
#include <string>
#include <string_view>

#include "catalog/DeviceModel.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"

namespace tolvane {

struct AndroidDisplay;

struct DeviceCatalog {
    enum class WearOSShape { round, square };

    // The model whose identifiers hold an Apple product type (exact), else
    // the first Android model that matches it.
    static std::optional<DeviceModel> model(const std::optional<std::string>& productType);
    // The Android model that matches the model text, else the codename.
    static std::optional<DeviceModel> androidModel(const std::optional<std::string>& model,
                                                   const std::optional<std::string>& codename);
    // The marketing name of an Apple TV or Apple Vision Pro product type.
    static std::optional<std::string> displayDeviceName(const std::optional<std::string>& productType);

    // Prefix tests on a product type, case-sensitive; false for none.
    static bool isWatch(const std::optional<std::string>& productType);
    static bool isTV(const std::optional<std::string>& productType);
    static bool isVision(const std::optional<std::string>& productType);

    // Generic models, sized from the screen's pixels (in either order) so the
    // frame has the picture's proportions; a default size without them.
    static DeviceModel generic(bool isPad, std::optional<Size> screenPixels = std::nullopt);
    // Fitted to the display the device reports, when it reports one.
    static DeviceModel genericAndroid(bool isTablet, std::optional<Size> screenPixels,
                                      const std::optional<AndroidDisplay>& panel);
    static DeviceModel genericWatch(std::optional<Size> screenPixels = std::nullopt);
    static DeviceModel genericWearOS(WearOSShape shape, std::optional<Size> screenPixels = std::nullopt);
    static DeviceModel genericTV(std::optional<Size> screenPixels = std::nullopt);
    static DeviceModel genericVision(std::optional<Size> screenPixels = std::nullopt);

    // For frame resolution: the Android model without a display, the
    // physical size of a display (mm, smaller side first), the cutout a
    // display's reported cutout stands for, and a catalogue model given the
    // cutout its device reports.
    static DeviceModel genericAndroid(bool isTablet, std::optional<Size> screenPixels = std::nullopt);
    static Size panelScreenSize(const AndroidDisplay& panel, const DeviceModel& fallback);
    static std::optional<DeviceModel::Cutout> panelCutout(const AndroidDisplay& panel,
                                                          const DeviceModel::Rect& screen,
                                                          DeviceModel::PixelSize pixels);
    static DeviceModel withPanelCutout(DeviceModel model, const AndroidDisplay& panel);
};

template <>
struct EnumTraits<DeviceCatalog::WearOSShape> {
    using E = DeviceCatalog::WearOSShape;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::round, "round"},
        {E::square, "square"},
    }}};
};

}  // namespace tolvane
