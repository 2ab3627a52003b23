#pragma once
// A virtual simulator of the stand-in's, booted for a test, with a back end
// for its platform over the device's real socket; shut down afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "StandInSimulators.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane::testing {

// The first element of a reading with that identifier, else that label;
// nothing while the accessibility service doesn't answer in time (a loaded
// machine), so that a wait for the element simply asks again.
inline std::optional<SimulatorAccessibility::Element> findElement(
    const std::function<SimulatorAccessibility::Reading()>& read, const std::string& name) {
    try {
        const auto elements = read().elements;
        for (const auto& e : elements)
            if (e.identifier == name) return e;
        for (const auto& e : elements)
            if (e.label == name) return e;
    } catch (const SimulatorAccessibility::Failure&) {
    }
    return std::nullopt;
}

class BootedVirtualSimulator : public ::testing::Test {
protected:
    explicit BootedVirtualSimulator(SimulatorPlatform platform) : backend(CoreSimulatorBackend::make(platform)) {}

    // Creates and boots a simulator of the stand-in's device type and runtime.
    void boot(const std::string& name, const std::string& deviceType = StandInSimulators::iPhone,
              const std::string& runtime = StandInSimulators::iOSRuntime) {
        udid = sims.create(name, deviceType, runtime);
        sims.boot(udid);
        device = CoreSimulator::device(udid);
    }
    void TearDown() override {
        backend->stop();
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    StandInSimulators sims;
    std::shared_ptr<priv::VirtualPlatform> platform = std::make_shared<priv::VirtualPlatform>(sims.home());
    priv::ScopedSimulatorPlatform installed{platform};
    std::string udid;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<CoreSimulatorBackend> backend;
};

}  // namespace tolvane::testing
