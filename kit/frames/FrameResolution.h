#pragma once
// The frame drawn around a device's mirror, from what is known of the
// device: its catalogue model and colourway, the folded or opened screen of a
// foldable, the orientation, and a generic stand-in when no catalogue row
// fits the picture.
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"
#include "catalog/DeviceModel.h"
#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"

namespace tolvane::DeviceCatalog {

// The frame of one device. `productType` is an Apple product type, or for
// an Android device its model (emulator profile or model number);
// `enclosureColor` the colour code the device reports, as decimal text;
// `screenPixels` the pixel size of the picture as shown; `orientationTurns`
// the orientation the device reports, in quarter turns; `panel` the display
// an Android device describes; `wearOS` set for Wear OS watches;
// `television` for an Android TV. Never fails: without a catalogue row that
// fits, a generic model stands in.
DeviceFrame frame(const std::optional<std::string>& productType,
                  const std::optional<std::string>& enclosureColor, bool isPad,
                  std::optional<Size> screenPixels, std::optional<std::int64_t> orientationTurns,
                  bool isAndroid, const std::optional<std::string>& codename,
                  const std::optional<AndroidDisplay>& panel, std::optional<WearOSShape> wearOS,
                  bool television);

// The opened device of a model with a second screen (one that opens like a
// book): twice as wide, half as thick, the inner screen centred, folding in
// half. A model without a second screen is returned as it is.
DeviceModel unfolded(const DeviceModel& model);

}  // namespace tolvane::DeviceCatalog
