#pragma once
// The catalogue's tables, for the look-ups of DeviceCatalog (and the tests
// that check the tables as a whole). Each is built once, on first use, and
// read without locks afterwards.
#include <vector>

#include "catalog/DeviceModel.h"

namespace tolvane {

struct DeviceCatalogTables {
    static const std::vector<DeviceModel>& pixels();
    static const std::vector<DeviceModel>& otherAndroid();
    static const std::vector<DeviceModel>& android();           // the Pixel rows, then the others
    static const std::vector<DeviceModel>& phonesAndTablets();  // iPhones, then iPads
    static const std::vector<DeviceModel>& watches();
};

}  // namespace tolvane
