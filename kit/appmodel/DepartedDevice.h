#pragma once
// The device the user had selected, kept by its name once it is gone from
// the list, for the notice over the main window's detail that says so.
#include <string>

namespace tolvane {

struct DepartedDevice {
    std::string udid;
    std::string name;
    bool operator==(const DepartedDevice&) const = default;
};

}  // namespace tolvane
