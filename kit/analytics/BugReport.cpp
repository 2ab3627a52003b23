/*
 * Provides the issue tracker's address and a text for the machine's model, treating a model that
 * can't be read like an empty one.
 */
#include "analytics/BugReport.h"

#include "platform/HostSystem.h"

namespace tolvane {

const std::string& BugReport::tracker() {
    static const std::string address = "https://github.com/vantorel/tolvane";
    return address;
}

std::string BugReport::macModel() { return macModel(HostSystem()); }

std::string BugReport::macModel(const HostSystem& host) {
    const std::string model = host.hardwareModel().value_or("");
    return model.empty() ? "Intel" : model + ", Intel";
}

}  // namespace tolvane
