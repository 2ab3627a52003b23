#pragma once
// "-d" / "--device": the device a command acts on. A non-empty value goes to
// the tool as its "device" argument; without it the app chooses.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/CommandLine.h"

namespace tolvane {

struct DeviceOptions {
    std::optional<std::string> device;

    void declare(CommandArguments& arguments);
    // Sets "device" in the tool's argument object when a device was named.
    void apply(nlohmann::json& toolArguments) const;
};

}  // namespace tolvane
