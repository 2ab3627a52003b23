#include "simulator/SimDevice.h"

#include "foundation/TolvaneError.h"
#include "private/SimPlatform.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/SimDisplay.h"

namespace tolvane {

std::string SimDevice::udid() const { return object_->udid().string(); }

std::filesystem::path SimDevice::dataFolder() const { return object_->dataPath(); }

std::uint64_t SimDevice::state() const { return object_->state(); }

std::uint32_t SimDevice::lookUp(const std::string& service) const {
    std::optional<std::string> error;
    const auto port = object_->lookup(service, &error);
    if (port != 0) return port;
    std::string text = "The simulator doesn't offer " + service;
    if (error) text += " (" + *error + ")";
    throw TolvaneError(text);
}

std::vector<std::shared_ptr<SimDisplay>> SimDevice::displays(bool allowingClassOne) const {
    auto ports = object_->ioPorts();
    if (!ports) return {};
    std::vector<std::shared_ptr<SimDisplay>> classZero, classOne;
    for (auto& descriptor : *ports) {
        if (!descriptor || !descriptor->respondsToFramebufferSurface() || !descriptor->respondsToScreenCallbacks())
            continue;
        const auto displayClass = descriptor->displayClass();
        if (!displayClass) continue;
        if (*displayClass == 0) classZero.push_back(std::make_shared<SimDisplay>(descriptor));
        if (*displayClass == 1) classOne.push_back(std::make_shared<SimDisplay>(descriptor));
    }
    if (classZero.empty() && allowingClassOne) return classOne;
    return classZero;
}

std::shared_ptr<priv::XpcConnection> SimDevice::connect(const std::string& service) const {
    auto platform = priv::simulatorPlatform();
    const priv::XpcSimFunctions* functions = platform ? platform->xpcSimFunctions() : nullptr;
    if (!functions) throw TolvaneError("dlopen failed");
    if (!functions->endpointCreateMachPort4Sim || !functions->connectionCreateFromEndpoint ||
        !functions->connectionEnableSim2Host4Sim)
        throw TolvaneError("This system's simulator platform can't connect to simulator services");
    const auto port = CoreSimulator::catchingExceptions("look up " + service, [&] { return lookUp(service); });
    auto endpoint = functions->endpointCreateMachPort4Sim(port, 0);
    auto connection = endpoint ? functions->connectionCreateFromEndpoint(endpoint) : nullptr;
    if (!connection) throw TolvaneError("Couldn't connect to " + service + " in the simulator");
    functions->connectionEnableSim2Host4Sim(*connection);
    return connection;
}

}  // namespace tolvane
