#include "android/EmulatorEndpoint.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "android/ADBDevice.h"
#include "foundation/Text.h"

namespace tolvane {
namespace {

bool isEmulatorProcess(std::int32_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return true;  // its path can't be read: take it as one
    auto name = executable.filename().string();
    return name.starts_with("qemu-system") || name.starts_with("emulator");
}

}  // namespace

std::filesystem::path EmulatorEndpoint::discoveryFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "avd" / "running";
    const char* user = std::getenv("USER");
    return std::filesystem::temp_directory_path() / ("android-" + std::string(user ? user : "")) / "avd" / "running";
}

std::vector<EmulatorEndpoint::Running> EmulatorEndpoint::running(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".ini") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::vector<Running> found;
    for (const auto& file : files) {
        auto stem = file.stem().string();
        if (!stem.starts_with("pid_")) continue;
        auto pid = ADB::decimal(std::string_view(stem).substr(4));
        if (!pid || *pid <= 0 || *pid > INT32_MAX || stem[4] == '+' || stem[4] == '-') continue;
        if (!isEmulatorProcess(static_cast<std::int32_t>(*pid))) continue;
        Running entry;
        entry.pid = static_cast<std::int32_t>(*pid);
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            auto key = text::trimmed(line.substr(0, equals));
            auto value = text::trimmed(line.substr(equals + 1));
            if (key == "avd.dir") {
                auto name = std::filesystem::path(value).filename().string();
                if (name.ends_with(".avd")) name.resize(name.size() - 4);
                if (!entry.avd || entry.avd->empty()) entry.avd = name;
            } else if (key == "avd.id" && !value.empty()) {
                entry.avd = value;
            } else if (key == "port.serial") {
                entry.console = ADB::decimal(value);
            }
        }
        found.push_back(std::move(entry));
    }
    return found;
}

std::optional<EmulatorEndpoint::Running> EmulatorEndpoint::Running::fromFile(const std::filesystem::path&) {
    return std::nullopt;
}
std::optional<EmulatorEndpoint> EmulatorEndpoint::fromValues(const Values&) { return std::nullopt; }
std::optional<EmulatorEndpoint> EmulatorEndpoint::forSerial(const std::string&, const std::filesystem::path&) {
    return std::nullopt;
}
std::optional<std::int32_t> EmulatorEndpoint::pid(const std::string&, const std::filesystem::path&) { return std::nullopt; }
std::optional<std::int32_t> EmulatorEndpoint::pidOfFile(const std::filesystem::path&) { return std::nullopt; }
std::vector<std::pair<EmulatorEndpoint::Values, std::optional<std::int32_t>>> EmulatorEndpoint::files(
    const std::string&, const std::filesystem::path&) {
    return {};
}
std::vector<std::string> EmulatorEndpoint::otherFlagsIn(const std::string&) { return {}; }

}  // namespace tolvane
