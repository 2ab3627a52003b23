#pragma once
// What the simulator benchmarks share: a home of the stand-in xcrun's in a
// temporary folder, with the stand-in and the device program built beside
// the benchmark, the virtual platform installed over it, a booted phone
// driven by the simulator engine.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "devices/DeviceRecord.h"
#include "foundation/Geometry.h"
#include "platform/Shell.h"
#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/CoreSimulator.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane::bench {

inline std::filesystem::path programFolder() {
    char path[PATH_MAX];
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("can't tell where this program is");
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

// Simulators kept in a folder of their own for the object's lifetime; every
// one still booted is shut down at the end.
class StandInHome {
public:
    StandInHome() {
        char folder[] = "/tmp/tolvane-bench-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("can't make a temporary folder");
        home_ = folder;
        xcrun_ = (programFolder() / "xcrun").string();
        ::setenv("TOLVANE_XCRUN", xcrun_.c_str(), 1);
        ::setenv("TOLVANE_SIM_HOME", home_.c_str(), 1);
        installed_ = std::make_unique<priv::ScopedSimulatorPlatform>(std::make_shared<priv::VirtualPlatform>(home_));
    }
    ~StandInHome() {
        try {
            xcrun({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    StandInHome(const StandInHome&) = delete;
    StandInHome& operator=(const StandInHome&) = delete;

    // Runs the stand-in with the words after "xcrun"; its standard output.
    std::string xcrun(const std::vector<std::string>& words) const {
        auto output = Shell::run(xcrun_, words, std::nullopt, 60, std::nullopt, false, std::nullopt, nullptr);
        if (output.status != 0) throw std::runtime_error("xcrun failed: " + output.stderrText());
        return output.stdoutText();
    }
    // A new iPhone simulator's UDID.
    std::string createIPhone(const std::string& name) const {
        auto udid = xcrun({"simctl", "create", name, "com.apple.CoreSimulator.SimDeviceType.iPhone-17",
                           "com.apple.CoreSimulator.SimRuntime.iOS-27-0"});
        while (!udid.empty() && (udid.back() == '\n' || udid.back() == '\r')) udid.pop_back();
        return udid;
    }

private:
    std::filesystem::path home_;
    std::string xcrun_;
    std::unique_ptr<priv::ScopedSimulatorPlatform> installed_;
};

// The frame in points of the device's element with this identifier or
// label; waits for it.
inline Rect elementFrame(const SimDevice& device, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : SimulatorAccessibility::read(device, false).elements)
            if ((e.identifier == name || e.label == name) && e.frame) return *e.frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("no element " + name);
}

// A booted iPhone of its own home, driven by a started simulator engine,
// with the test app open.
class EnginePhone {
public:
    explicit EnginePhone(const std::string& name) : udid_(home_.createIPhone(name)) {
        home_.xcrun({"simctl", "boot", udid_});
        device_ = CoreSimulator::device(udid_);
        SimulatorInfo info;
        info.udid = DeviceIdentifier(udid_);
        info.name = name;
        info.state = SimulatorState::booted;
        info.productFamily = "iPhone";
        engine_ = SimulatorEngine::make(DeviceRecord(info));
        engine_->start();
        if (!engine_->status().inputReady) throw std::runtime_error("the engine didn't start: " + engine_->status().message);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->video()->frameSerial() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine_->tap(pointOf(frameOf("Tolvane Test")));
        frameOf("counter");
    }
    ~EnginePhone() { engine_->stop(); }
    EnginePhone(const EnginePhone&) = delete;
    EnginePhone& operator=(const EnginePhone&) = delete;

    const std::string& udid() const { return udid_; }
    // The stand-in xcrun's standard output for these words.
    std::string xcrun(const std::vector<std::string>& words) const { return home_.xcrun(words); }
    SimulatorEngine& engine() { return *engine_; }
    const std::shared_ptr<SimulatorEngine>& enginePointer() const { return engine_; }
    const SimDevice& device() const { return *device_; }
    // The element's frame in points; waits for it.
    Rect frameOf(const std::string& name) { return elementFrame(*device_, name); }
    NormalizedPoint pointOf(const Rect& frame) {
        const auto size = engine_->video()->frameSize();
        const double scale = engine_->pointScale().value_or(3);
        return {frame.center().x * scale / size.width, frame.center().y * scale / size.height};
    }
    // The pixels of the latest picture under a rectangle of points.
    std::vector<std::uint8_t> pixelsUnder(const Rect& points) {
        const auto picture = engine_->video()->latest();
        std::vector<std::uint8_t> pixels;
        if (!picture) return pixels;
        const double scale = engine_->pointScale().value_or(3);
        const int top = std::max(0, int(points.minY() * scale)), bottom = std::min(picture->height, int(points.maxY() * scale));
        const int left = std::max(0, int(points.minX() * scale)), right = std::min(picture->width, int(points.maxX() * scale));
        for (int y = top; y < bottom; ++y)
            pixels.insert(pixels.end(), picture->row(y) + 4 * left, picture->row(y) + 4 * right);
        return pixels;
    }

private:
    StandInHome home_;  // first made, last gone
    std::string udid_;
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<SimulatorEngine> engine_;
};

}  // namespace tolvane::bench
