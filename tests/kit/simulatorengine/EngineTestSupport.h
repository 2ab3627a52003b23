#pragma once
// What the simulator engine's tests share: the record of a booted
// simulator, and a virtual simulator with an engine on its back end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HostedSimulatorPlatform.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane::testing {

// Whether a fresh reading of the engine's screen has an element with this
// label or identifier; a failed reading shows nothing.
inline bool engineShows(DeviceEngine& engine, const std::string& label) {
    try {
        for (const auto& node : engine.accessibilityTree(true).nodes)
            if (node.label == label || node.identifier == label) return true;
    } catch (const std::exception&) {
    }
    return false;
}

inline DeviceRecord bootedSimulatorRecord(const std::string& udid, const std::string& name,
                                          const char* family = "iPhone") {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = name;
    info.state = SimulatorState::booted;
    info.productFamily = family;
    return DeviceRecord(info);
}

// A virtual simulator booted for the test with an engine made for it; the
// engine is stopped afterwards.
class VirtualSimulatorEngine : public BootedVirtualSimulator {
protected:
    explicit VirtualSimulatorEngine(SimulatorPlatform platform) : BootedVirtualSimulator(platform) {}
    std::shared_ptr<SimulatorEngine> engine;

    // Boots a simulator of that name and makes its engine (not started).
    void bootWithEngine(const std::string& name, const std::string& deviceType = StandInSimulators::iPhone,
                        const std::string& runtime = StandInSimulators::iOSRuntime, const char* family = "iPhone") {
        boot(name, deviceType, runtime);
        engine = SimulatorEngine::make(bootedSimulatorRecord(udid, name, family), backend);
    }
    // Boots, starts the engine and waits for its first picture.
    void bootLive(const std::string& name, const std::string& deviceType = StandInSimulators::iPhone,
                  const std::string& runtime = StandInSimulators::iOSRuntime, const char* family = "iPhone") {
        bootWithEngine(name, deviceType, runtime, family);
        engine->start();
        ASSERT_TRUE(engine->status().inputReady);
        ASSERT_TRUE(waitUntil([&] { return engine->video()->frameSerial() > 0; }));
    }
    void TearDown() override {
        if (engine) engine->stop();
        BootedVirtualSimulator::TearDown();
    }
    // A TV's focused element, as its own reading marks it ("" for none).
    std::string focusedLabel() {
        try {
            const auto all = SimulatorAccessibility::read(*device, true).elements;
            for (std::size_t i = 1; i < all.size(); ++i)
                if (all[i].isFocused) return all[i].label.value_or("");
        } catch (const SimulatorAccessibility::Failure&) {
        }
        return "";
    }
    bool focusReaches(const std::string& label) {
        return waitUntil([&] { return focusedLabel() == label; }, std::chrono::seconds(60));
    }
};

// A virtual iPhone booted for the test with an engine made for it.
class VirtualPhoneEngine : public VirtualSimulatorEngine {
protected:
    VirtualPhoneEngine() : VirtualSimulatorEngine(SimulatorPlatform::iOS) {}

    // The element of the simulator's own reading with that identifier or label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return findElement([&] { return SimulatorAccessibility::read(*device, false); }, name);
    }
    // Brings the test app to the front and waits for its Name field.
    void openTestApp() {
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        ASSERT_TRUE(waitUntil([&] { return element("name").has_value(); }, std::chrono::seconds(60)));
    }
    // A tap on the test app's Name field, and the wait until it has the focus.
    void focusNameField() {
        const auto field = element("name");
        ASSERT_TRUE(field && field->frame);
        const auto frame = engine->video()->frameSize();
        const double scale = *engine->pointScale();
        const auto center = field->frame->center();
        engine->tap({center.x * scale / frame.width, center.y * scale / frame.height});
        ASSERT_TRUE(waitUntil([&] { return element("name")->isFocused; }, std::chrono::seconds(60)));
    }
};

// An engine on a hosted simulator whose input service (the digitizer, or
// a headset's button service) records what it gets, on a manual clock.
struct HostedEngineRig : InstalledHostedPlatform {
    ScopedManualClock clock;
    std::shared_ptr<HostedDevice> hosted = platform->addDevice();
    std::shared_ptr<HostedService> input;
    std::shared_ptr<SimulatorEngine> engine;
    const char* service;

    // Makes the engine; starts nothing.
    HostedEngineRig(const char* family, const std::string& name) {
        service = std::string(family) == "Apple Vision" ? buttonService : digitizerService;
        input = hosted->addService(service);
        platform->addDisplay(*hosted, 1600, 900);
        engine = SimulatorEngine::make(bootedSimulatorRecord(hosted->udid().string(), name, family));
    }
    ~HostedEngineRig() {
        engine->stop();
        offload([] {});
    }
    // Starts the engine (the clock moving meanwhile) and shows a lit 16 : 9
    // picture: the size looks are worked out against, and no Apple TV
    // counts as asleep.
    void startLive() {
        {
            ManualClockRunner runner(clock.get());
            engine->start();
        }
        EXPECT_TRUE(engine->status().inputReady) << engine->status().message;
        // The display's own picture, which the engine copies as it learns
        // the display's surface, on a queue of its own: shown before the lit
        // one, so that it neither covers that one nor comes with the turns
        // of the moment it was read once a test has set others.
        EXPECT_TRUE(waitUntil([&] { return engine->video()->frameSerial() >= 1; }))
            << "the display's picture never showed";
        auto picture = PixelBufferPool::make(1600, 900, pixelFormatBGRA)->take();
        std::fill(picture->bytes.begin(), picture->bytes.end(), 0xFF);
        engine->video()->enqueue(std::move(picture), std::nullopt);
    }

    // What the service got since the connection's barrier.
    std::vector<priv::XpcValue> received() const {
        auto all = input->received();
        if (!all.empty()) all.erase(all.begin());
        return all;
    }
    // Waits for `n` of them (sends don't wait for the service).
    std::vector<priv::XpcValue> events(std::size_t n) const {
        EXPECT_TRUE(waitUntil([&] { return received().size() >= n; })) << received().size();
        return received();
    }
    priv::XpcValue message(const SimulatorHIDEvent& event) const { return event.message(0, service); }
};

// A hosted engine whose clock moves 1 ms whenever something sleeps, so that
// the pauses of its input add up to what they last; started live unless
// told otherwise.
struct SteppedEngineRig : HostedEngineRig {
    std::optional<ManualClockRunner> runner;

    SteppedEngineRig(const char* family, const std::string& name, bool started) : HostedEngineRig(family, name) {
        runner.emplace(clock.get(), std::chrono::milliseconds(1));
        if (started) startLive();
    }
    priv::XpcValue key(std::uint32_t usage, bool down) const {
        return message({SimulatorHIDEvent::Keyboard{usage, down}});
    }
    // How long the call slept, in milliseconds of the manual clock.
    long long sleptDuring(const std::function<void()>& call) const {
        const auto before = runner->advanced();
        call();
        return (runner->advanced() - before).count();
    }
};

}  // namespace tolvane::testing
