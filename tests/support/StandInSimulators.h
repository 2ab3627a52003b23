#pragma once
// Simulators played by the stand-in xcrun (built into the build's bin
// folder) over a state folder of the test's own: TOLVANE_XCRUN and
// TOLVANE_SIM_HOME point at them for the object's lifetime, so the
// framework's simctl and devicectl calls reach the stand-in through the real
// Shell. The folder starts with the stand-in's runtimes and device types and
// no simulators.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/Shell.h"

namespace tolvane::testing {

class StandInSimulators {
public:
    static constexpr const char* iOSRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    static constexpr const char* watchOSRuntime = "com.apple.CoreSimulator.SimRuntime.watchOS-27-0";
    static constexpr const char* iPhone = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    static constexpr const char* iPad = "com.apple.CoreSimulator.SimDeviceType.iPad-A16";
    static constexpr const char* watch = "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-11-46mm";

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path xcrun() const { return binPath("xcrun"); }

    // Runs the stand-in directly (not through the framework) with the words
    // after "xcrun"; its standard output, or std::runtime_error with its
    // standard error when it fails.
    std::string run(const std::vector<std::string>& words) const {
        auto output = Shell::run(xcrun().string(), words, std::nullopt, 30, std::nullopt, false, std::nullopt, nullptr);
        if (output.status != 0)
            throw std::runtime_error("xcrun failed (" + std::to_string(output.status) + "): " + output.stderrText());
        return output.stdoutText();
    }

    // A new simulator's UDID.
    std::string create(const std::string& name, const std::string& deviceType = iPhone,
                       const std::string& runtime = iOSRuntime) const {
        auto udid = run({"simctl", "create", name, deviceType, runtime});
        while (!udid.empty() && (udid.back() == '\n' || udid.back() == '\r')) udid.pop_back();
        return udid;
    }
    void boot(const std::string& udid) const { run({"simctl", "boot", udid}); }
    void shutdown(const std::string& udid) const { run({"simctl", "shutdown", udid}); }

    // Adds a fault rule (see the stand-in's faults.json: "command", "stdout",
    // "stderr", "status", "hang", "times", …); earlier rules come first.
    void addFault(const nlohmann::json& rule) const {
        auto path = home() / "faults.json";
        nlohmann::json rules = nlohmann::json::array();
        if (std::filesystem::exists(path)) rules = nlohmann::json::parse(readFile(path));
        rules.push_back(rule);
        writeFile(path, rules.dump());
    }

    // Puts the simulator in `state` as its record says ("Booting": a boot
    // under way that nothing of the stand-in runs, so nothing settles it).
    void setState(const std::string& udid, const std::string& state) const {
        const auto path = home() / "devices" / udid / "device.json";
        auto record = nlohmann::json::parse(readFile(path));
        record["state"] = state;
        writeFile(path, record.dump());
    }

    // What devicectl answers about a real device's lock; a device never
    // named here isn't found. The file is replaced whole, so a command
    // running meanwhile reads the old state or the new one.
    void setDeviceLocked(const std::string& udid, bool locked) const {
        const auto path = home() / "lock-states.json";
        nlohmann::json states = nlohmann::json::object();
        if (std::filesystem::exists(path)) states = nlohmann::json::parse(readFile(path));
        states[udid] = locked;
        const auto temporary = home() / "lock-states.json.new";
        writeFile(temporary, states.dump());
        std::filesystem::rename(temporary, path);
    }

    // Every command line the stand-in received (the words after "xcrun").
    std::vector<std::vector<std::string>> invocations() const {
        std::vector<std::vector<std::string>> lines;
        std::ifstream in(home() / "invocations.log");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        return lines;
    }

private:
    TempDir home_;
    ScopedEnv xcrunEnv_{"TOLVANE_XCRUN", binPath("xcrun").string()};
    ScopedEnv homeEnv_{"TOLVANE_SIM_HOME", home_.path().string()};
};

}  // namespace tolvane::testing
