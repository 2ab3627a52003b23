#pragma once
// What the simulator benchmarks share: a home of the stand-in xcrun's in a
// temporary folder, with the stand-in and the device program built beside
// the benchmark, the virtual platform installed over it, and percentiles.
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

#include "foundation/Geometry.h"
#include "foundation/Shell.h"
#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"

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

inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

}  // namespace tolvane::bench
