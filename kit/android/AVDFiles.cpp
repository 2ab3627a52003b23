#include "android/AVDFiles.h"

#include "android/ADB.h"
#include "android/ADBServer.h"
#include "android/EmulatorEndpoint.h"

namespace tolvane::AVDFiles {

Values parseINI(std::string_view) { return {}; }
std::optional<Values> readINI(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::int32_t> runningPID(const std::filesystem::path&) { return std::nullopt; }
bool isEmulatorProcess(std::int32_t) { return false; }
std::vector<AndroidEmulator> installed(const std::filesystem::path&) { return {}; }
std::optional<AndroidEmulator> read(const std::filesystem::path&, const std::filesystem::path&) { return std::nullopt; }
std::optional<std::filesystem::path> avdFolder(const std::string&, const Values&, const std::filesystem::path&) {
    return std::nullopt;
}
std::optional<std::filesystem::path> folder(const std::string&, const std::filesystem::path&) { return std::nullopt; }
std::optional<Clock::WallTime> lastUsed(const std::filesystem::path&) { return std::nullopt; }
const std::set<std::string>& softwareGPUModes() {
    static const std::set<std::string> modes;
    return modes;
}
std::optional<std::string> runningGPUMode(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> avdName(const std::string&, const AndroidSDK&) { return std::nullopt; }
std::optional<std::string> slowMirrorReason(const std::optional<EmulatorEndpoint>&, const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
    return std::nullopt;
}
std::string notInADBReason(const ADBServer&, bool, std::optional<std::int64_t>, const std::vector<std::string>&) {
    return {};
}

}  // namespace tolvane::AVDFiles
