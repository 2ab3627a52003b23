#pragma once
// What the simulator engine's tests share: the record of a booted
// simulator, and a virtual simulator with an engine on its back end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane::testing {

inline DeviceRecord bootedSimulatorRecord(const std::string& udid, const std::string& name,
                                          const char* family = "iPhone") {
    SimulatorInfo info;
    info.udid = udid;
    info.name = name;
    info.state = SimulatorState::booted;
    info.productFamily = family;
    return DeviceRecord(info);
}

// A virtual iPhone booted for the test with an engine made for it; the
// engine is stopped afterwards.
class VirtualPhoneEngine : public BootedVirtualSimulator {
protected:
    VirtualPhoneEngine() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    std::shared_ptr<SimulatorEngine> engine;

    // Boots a phone of that name and makes its engine (not started).
    void bootWithEngine(const std::string& name) {
        boot(name);
        engine = SimulatorEngine::make(bootedSimulatorRecord(udid, name), backend);
    }
    // Boots, starts the engine and waits for its first picture.
    void bootLive(const std::string& name) {
        bootWithEngine(name);
        engine->start();
        ASSERT_TRUE(engine->status().inputReady);
        ASSERT_TRUE(waitUntil([&] { return engine->video()->frameSerial() > 0; }));
    }
    void TearDown() override {
        if (engine) engine->stop();
        BootedVirtualSimulator::TearDown();
    }
    // The element of the simulator's own reading with that identifier or label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        for (const auto& e : SimulatorAccessibility::read(*device, false).elements)
            if (e.identifier == name || e.label == name) return e;
        return std::nullopt;
    }
};

}  // namespace tolvane::testing
