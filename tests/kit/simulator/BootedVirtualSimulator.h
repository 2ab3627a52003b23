#pragma once
// A simulator booted by the stand-in, with its virtual device, and the
// simulator back end attached to it over the device's real socket, as the
// simulator engine attaches. Shut down with the object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StandInSimulators.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimDevice.h"

namespace tolvane::testing {

class BootedVirtualSimulator {
public:
    StandInSimulators sims;
    std::shared_ptr<priv::VirtualPlatform> platform = std::make_shared<priv::VirtualPlatform>(sims.home());
    priv::ScopedSimulatorPlatform installed{platform};
    std::string udid;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<CoreSimulatorBackend> backend;

    // Creates and boots the simulator, attaches the back end with these
    // events and connects its input.
    void boot(const std::string& name, const std::string& deviceType, const std::string& runtime,
              SimulatorPlatform kind, SimulatorScreenEvents events) {
        udid = sims.create(name, deviceType, runtime);
        sims.boot(udid);
        device = CoreSimulator::device(udid);
        backend = CoreSimulatorBackend::make(kind);
        EXPECT_EQ(backend->attach(udid, std::move(events)), 0);
        backend->connectInput();
    }

    ~BootedVirtualSimulator() {
        if (backend) backend->stop();
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }
};

}  // namespace tolvane::testing
