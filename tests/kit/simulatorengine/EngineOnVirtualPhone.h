#pragma once
// A simulator engine on a virtual iPhone that the stand-in booted, with the
// device's own accessibility answers to check what input did.
#include <optional>
#include <string>

#include "kit/simulator/BootedVirtualSimulator.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane::testing {

inline DeviceRecord virtualPhoneRecord(const std::string& udid, const std::string& name) {
    SimulatorInfo info;
    info.udid = udid;
    info.name = name;
    info.state = SimulatorState::booted;
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

class EngineOnVirtualPhone : public BootedVirtualSimulator {
protected:
    EngineOnVirtualPhone() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    std::shared_ptr<SimulatorEngine> engine;

    // Boots the phone and makes its engine; starts nothing.
    void makeEngine(const std::string& name) {
        boot(name);
        engine = SimulatorEngine::make(virtualPhoneRecord(udid, name), backend);
    }
    void TearDown() override {
        if (engine) engine->stop();
        BootedVirtualSimulator::TearDown();
    }
    // The first element of the device's own reading with this identifier or label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        for (const auto& e : SimulatorAccessibility::read(*device, false).elements)
            if (e.identifier == name || e.label == name) return e;
        return std::nullopt;
    }
    // The mirror point of an element's centre.
    NormalizedPoint pointOf(const SimulatorAccessibility::Element& e) {
        const auto size = engine->video()->frameSize();
        const double scale = *engine->pointScale();
        const auto centre = e.frame->center();
        return {centre.x * scale / size.width, centre.y * scale / size.height};
    }
};

}  // namespace tolvane::testing
