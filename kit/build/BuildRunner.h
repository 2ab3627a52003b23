#pragma once
// Builds, installs and launches a project on a device, one build at a time.
#include <optional>
#include <string>

namespace tolvane {

struct AppTarget;

// The outcome of one build and run.
struct BuildResult {
    bool succeeded = false;
    std::string summary;  // one paragraph: the tool's answer or error
    std::optional<std::string> appPath;  // the built app on this machine
    std::optional<std::string> bundleID;

    bool operator==(const BuildResult&) const = default;
};

class BuildRunner {
public:
    BuildRunner();
    virtual ~BuildRunner();
    BuildRunner(const BuildRunner&) = delete;
    BuildRunner& operator=(const BuildRunner&) = delete;

    // An Xcode project (folder, .xcodeproj or .xcworkspace; no scheme picks
    // one), installed and launched on the device with that UDID. While a
    // build runs, another request fails with the runner's refusal.
    virtual BuildResult buildAndRun(const std::string& projectPath, const std::optional<std::string>& scheme,
                                    const std::optional<std::string>& configuration, const std::string& udid,
                                    bool simulator);
    // An Android module built with its Gradle wrapper (no module: "app"),
    // installed and launched on the target.
    virtual BuildResult buildAndRunGradle(const std::string& projectPath, const std::optional<std::string>& module,
                                          const std::optional<std::string>& flavor,
                                          const std::optional<std::string>& configuration, const AppTarget& target);
    // The last build and run; none before the first.
    virtual std::optional<BuildResult> lastResult() const;
};

}  // namespace tolvane
