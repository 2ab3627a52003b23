#include "VirtualDeviceProcess.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "AppProcesses.h"
#include "SimulatorHome.h"
#include "foundation/Paths.h"
#include "platform/InstallLayout.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

constexpr const char* recordName = "simdevice.json";
constexpr const char* readyName = "ready";
constexpr const char* logName = "device.log";
constexpr const char* bootName = "boot.json";

fs::path deviceProgram() {
    return InstallLayout::programPath().value_or(fs::path()).parent_path() / "tolvane-simdevice";
}

std::optional<AppProcess> recorded(const SimulatorHome& home, const Device& device) {
    return recordedProcess(home.runtimeFolder(device.udid) / recordName);
}

}  // namespace

std::optional<AppProcess> recordedProcess(const fs::path& record) {
    auto saved = readJson(record, nullptr);
    if (!saved.is_object() || !saved["pid"].is_number_integer() || !saved["started"].is_number_unsigned())
        return std::nullopt;
    return AppProcess{saved["pid"].get<long>(), saved["started"].get<unsigned long long>()};
}

void startVirtualDevice(const SimulatorHome& home, const Device& device) {
    auto runtime = home.runtimeFolder(device.udid);
    std::string productType;
    if (auto type = home.deviceType(device.deviceTypeIdentifier))
        productType = type->value("modelIdentifier", std::string());
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        if (auto equals = text.find('='); equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    auto process = startApp(deviceProgram(),
                            {"--udid", device.udid, "--name", device.name, "--product-type", productType,
                             "--device-type", device.deviceTypeIdentifier, "--runtime-id", device.runtimeIdentifier,
                             "--data", home.dataFolder(device.udid).string(), "--runtime", runtime.string()},
                            environment, runtime, runtime / logName, runtime / logName, 0600);
    writeJson(runtime / recordName, {{"pid", process.pid}, {"started", process.started}});
}

bool waitForVirtualDevice(SimulatorHome& home, const Device& device, std::chrono::milliseconds timeout) {
    auto runtime = home.runtimeFolder(device.udid);
    auto process = recorded(home, device);
    home.unlock();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ready = false;
    while (process && isAlive(*process) && std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(runtime / readyName)) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    home.lock();
    return ready;
}

bool virtualDeviceRuns(const SimulatorHome& home, const Device& device) {
    auto process = recorded(home, device);
    return process && isAlive(*process);
}

bool virtualDeviceReady(const SimulatorHome& home, const Device& device) {
    std::error_code ec;
    return virtualDeviceRuns(home, device) && fs::exists(home.runtimeFolder(device.udid) / readyName, ec);
}

void markBootUnderWay(const SimulatorHome& home, const Device& device) {
    const long self = ::getpid();
    writeJson(home.runtimeFolder(device.udid) / bootName,
              {{"pid", self}, {"started", processStartTime(self).value_or(0)}});
}

bool bootCutShort(const SimulatorHome& home, const Device& device) {
    auto process = recordedProcess(home.runtimeFolder(device.udid) / bootName);
    return process && !isAlive(*process);
}

void stopVirtualDevice(SimulatorHome& home, const Device& device) {
    auto process = recorded(home, device);
    if (!process) return;
    home.unlock();
    stopApp(*process);
    home.lock();
}

std::string virtualDeviceLastWords(const SimulatorHome& home, const Device& device) {
    std::istringstream in(paths::readContents(home.runtimeFolder(device.udid) / logName).value_or(""));
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace tolvane::standin
