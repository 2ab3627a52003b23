// The option groups that commands share, so that these options mean the
// same wherever they appear.
#include <unistd.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"
#include "headless/HeadlessOptions.h"

extern char** environ;

namespace tolvane {

void OutputOptions::declare(CommandArguments& arguments) {
    arguments.flag("--json", "Print the result as JSON (errors too: {\"error\": {\"code\", \"message\"}}).", json);
}

void DeviceOptions::declare(CommandArguments& arguments) {
    arguments.option("-d,--device", "device",
                     "The device: its name or UDID. Default: the one `devices select` picked, else the one selected "
                     "in Tolvane.",
                     device);
}

void DeviceOptions::apply(nlohmann::json& toolArguments) const {
    if (device && !device->empty()) toolArguments["device"] = *device;
}

void LaunchOptions::declare(CommandArguments& arguments) {
    arguments.flag("--launch", "--no-launch",
                   "Open Tolvane without asking when it isn't running. --no-launch: never open it.", launch);
    arguments.flag("--headless",
                   "When this opens Tolvane, open it headless: no window (also TOLVANE_HEADLESS=1).", headless);
}

bool LaunchOptions::headlessRequested() const {
    if (headless) return true;
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return HeadlessLaunch::isRequested(environment);
}

}  // namespace tolvane
