#include "cli/TargetApp.h"

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"

namespace tolvane {

TargetApp TargetApp::resolve() { throw CLIFailure("Tolvane isn't installed on this Mac.", CLIExit::unavailable, "not_installed"); }
std::optional<RunningApp> TargetApp::runningApp() const { return std::nullopt; }
std::vector<RunningApp> TargetApp::runningCopies() const { return {}; }
std::optional<std::filesystem::path> TargetApp::enclosingApp() { return std::nullopt; }
std::int32_t TargetApp::open(bool) const { throw CLIFailure("Couldn't open Tolvane.", CLIExit::unavailable, "not_running"); }
std::optional<nlohmann::json> TargetApp::infoDictionary(const std::filesystem::path&) { return std::nullopt; }
std::string installedAppVersion() { return "unknown"; }

}  // namespace tolvane
