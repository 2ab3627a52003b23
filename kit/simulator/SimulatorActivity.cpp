#include "simulator/SimulatorActivity.h"

#include <string_view>
#include <vector>

#include <unistd.h>

#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/ProcessList.h"

namespace tolvane::SimulatorActivity {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The simulator a path lies in: the component after the first
// "/CoreSimulator/Devices/", when it reads as a UUID, taken as written.
std::optional<std::string> udidInPath(std::string_view path) {
    constexpr std::string_view devices = "/CoreSimulator/Devices/";
    const auto at = path.find(devices);
    if (at == std::string_view::npos) return std::nullopt;
    auto component = path.substr(at + devices.size());
    component = component.substr(0, component.find('/'));
    if (!Uuid::parse(component)) return std::nullopt;
    return std::string(component);
}

// What the process was started with: its executable, its arguments and its
// environment, as texts, empty ones left out. nullopt when they cannot be
// read.
std::optional<std::vector<std::string>> processStrings(const ProcessInfo& process) {
    auto arguments = ProcessList::machine().arguments(process.pid);
    auto environment = ProcessList::machine().environment(process.pid);
    if (!arguments || !environment) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(1 + arguments->size() + environment->size());
    auto add = [&](std::string_view raw) {
        if (!raw.empty()) strings.push_back(text::fromBytesLossy(raw));
    };
    add(process.executablePath);
    for (const auto& argument : *arguments) add(argument);
    for (const auto& entry : *environment) add(entry);
    return strings;
}

bool hasXCTestMarker(const std::vector<std::string>& strings) {
    for (const auto& s : strings)
        if (s.starts_with("XCTestSessionIdentifier=") || s.starts_with("XCTestConfigurationFilePath=") ||
            s.starts_with("XCTestBundlePath="))
            return true;
    return false;
}

std::optional<std::string> udidInStrings(const std::vector<std::string>& strings) {
    constexpr std::string_view key = "SIMULATOR_UDID=";
    for (const auto& s : strings) {
        if (!s.starts_with(key)) continue;
        const std::string_view value = std::string_view(s).substr(key.size());
        if (Uuid::parse(value)) return std::string(value);
    }
    return std::nullopt;
}

// The simulator this process keeps busy, if any.
std::optional<std::string> busyWith(const ProcessInfo& process) {
    const std::string path = text::fromBytesLossy(process.executablePath);
    if (auto udid = udidInPath(path)) {
        if (process.traced || contains(path, "-Runner.app/")) return udid;
        auto strings = processStrings(process);
        if (strings && hasXCTestMarker(*strings)) return udid;
        return std::nullopt;
    }
    if (process.traced) {
        auto strings = processStrings(process);
        return strings ? udidInStrings(*strings) : std::nullopt;
    }
    if (path.ends_with("/xctest") && contains(path, "Simulator.platform/")) {
        auto strings = processStrings(process);
        if (strings && hasXCTestMarker(*strings)) return udidInStrings(*strings);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::set<std::string>> busySimulators() {
    auto processes = ProcessList::machine().ofUser(::getuid());
    if (!processes) return std::nullopt;
    std::set<std::string> busy;
    for (const auto& process : *processes)
        if (auto udid = busyWith(process)) busy.insert(std::move(*udid));
    return busy;
}

}  // namespace tolvane::SimulatorActivity
