#pragma once
// What list_devices shows of a device that other tools and the headless
// console show too.
#include <string>

namespace tolvane {

struct DeviceRecord;

namespace TolvaneTools {

// The device's model: an Android phone's market name or catalog name, else
// the catalog's name for the product type; with the product type in brackets
// when it differs; the bare product type, or "?", when no name is known.
std::string model(const DeviceRecord& device);

}  // namespace TolvaneTools
}  // namespace tolvane
