#pragma once
// Builds, installs and launches a project on a device, one build at a time,
// with a phase text, the tail of the build's log, the last result and
// cancellation. Safe to use from any thread: the one-build rule is a
// check-and-set under the runner's lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/Signal.h"
#include "foundation/Task.h"

namespace tolvane {

struct AppTarget;

// The outcome of one build and run.
struct BuildResult {
    bool succeeded = false;
    std::string summary;  // one paragraph: the tool's answer or error
    std::optional<std::string> appPath;  // the built app on this machine
    std::optional<std::string> bundleID;
    std::string scheme;                  // the Xcode scheme or the Gradle variant
    std::vector<std::string> errors;     // the error lines of a failed build
    double duration = 0;                 // seconds from the job's start

    bool operator==(const BuildResult&) const = default;

    // A result whose summary is made from the other fields.
    static BuildResult made(bool succeeded, std::string scheme, std::optional<std::string> appPath,
                            std::optional<std::string> bundleID, std::vector<std::string> errors, double duration);
    // "Built <scheme>, installed and launched <app> in <s>s." or "Build failed
    // for <scheme> after <s>s:" and the first 15 errors, one a line.
    static std::string summaryOf(bool succeeded, const std::string& scheme, const std::optional<std::string>& bundleID,
                                 const std::vector<std::string>& errors, double duration);
};

// The last lines of a build tool's output: filled on the pipe-reading
// threads, read by the job.
class TailBuffer {
public:
    explicit TailBuffer(std::size_t limit) : limit_(limit) {}
    void append(std::string line);
    std::vector<std::string> lines() const;

private:
    std::size_t limit_;
    Protected<std::vector<std::string>> storage_{std::vector<std::string>{}};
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
    // Throws when the path names no Xcode workspace or project, before
    // anyone is asked to allow the build.
    virtual void checkXcodeProject(const std::string& projectPath);
    // An Android module built with its Gradle wrapper (no module: "app"),
    // installed and launched on the target.
    virtual BuildResult buildAndRunGradle(const std::string& projectPath, const std::optional<std::string>& module,
                                          const std::optional<std::string>& flavor,
                                          const std::optional<std::string>& configuration, const AppTarget& target);
    // The last build and run; none before the first.
    virtual std::optional<BuildResult> lastResult() const;

    bool isRunning() const;
    // The one-line status of the current or last build, in the user's language.
    std::string phase() const;
    // The tail of the current or last build's log (at most 400 lines), oldest first.
    std::vector<std::string> log() const;
    // The UDID of the device the current or last job builds for (none
    // before the first, or when the job named none): the phase, the log
    // and the last result tell of that device.
    std::optional<std::string> jobDevice() const;
    // Told of every change of the running flag, the phase, the log and the last result.
    Signal<>& changed();

    // Cancels the running build, if any; returns at once. The build then
    // fails with "The build was cancelled.".
    void cancel();

    // $TOLVANE_BUILDS_DIR (a leading "~" expanded) when set and not empty,
    // else "Tolvane/Builds" in the user's caches folder.
    static std::filesystem::path buildsFolder();
    // The xcodebuild container of an Xcode project path: ("-workspace" or
    // "-project", the container's absolute path). Throws when the path names
    // neither and the folder holds neither.
    static std::pair<std::string, std::string> container(const std::string& projectPath);
    // The project's schemes as xcodebuild lists them, the one named like the
    // container first; empty when the listing fails.
    static std::vector<std::string> schemes(const std::string& projectPath);

    // Reading what xcodebuild leaves: an output line (error lines into the
    // tail, the lines worth showing handed to `shown`), the built app
    // from the build settings, the newest app of a products folder and an
    // app's bundle identifier. None fails.
    static void readXcodebuildLine(const std::string& line, TailBuffer& errors,
                                   const std::function<void(const std::string&)>& shown);
    struct Product {
        std::filesystem::path app;
        std::optional<std::string> bundleID;
    };
    static std::optional<Product> productFromBuildSettings(std::string_view json);
    static std::optional<Product> newestApp(const std::filesystem::path& folder);
    static std::optional<std::string> bundleIdentifier(const std::filesystem::path& app);
    // The project build folder of a container path inside the builds folder.
    static std::filesystem::path projectBuildFolder(const std::string& containerPath);

    // Retires expired project build folders, then deletes them, in the
    // background; returns at once.
    void pruneCache();
    // Retires and deletes every project build folder but a running build's;
    // returns when both are done.
    void clearCache();

    // Starts an app built for a real Apple device the way the host starts
    // that device's apps (its running engine, as launch_app does); false
    // when the host can't, and the app target's own launch (the device
    // control tool) runs instead. Simulators and Android devices always
    // take the target's.
    using DeviceLauncher = std::function<bool(const std::string& udid, const std::string& bundleID)>;
    void setDeviceLauncher(DeviceLauncher launcher);

    // Runs one job under the one-build rule; the job reports through the
    // phase, the log and the last result, for the device `udid` (empty: none).
    BuildResult runExclusively(const std::function<BuildResult()>& job, const std::string& udid = {});
    void appendLog(const std::string& line);

protected:
    // Putting the built app on the device and starting it: the app target's
    // own install and launch. A host that has no device behind its targets
    // replaces them.
    virtual std::optional<std::string> installApp(const AppTarget& target, const std::string& path);
    virtual void launchApp(const AppTarget& target, const std::string& bundleID);

private:
    struct State;
    BuildResult runXcodeBuild(const std::string& projectPath, const std::optional<std::string>& scheme,
                              const std::string& configuration, const AppTarget& target);
    // Runs the job over the cache after the retirements before it, then a
    // purge; the purge's task.
    Task<void> enqueueCacheJob(
        std::function<void(const class BuildCache&, const std::optional<std::filesystem::path>&)> job,
        const std::optional<std::filesystem::path>& spare);
    BuildResult runGradleBuild(const std::string& projectPath, const std::optional<std::string>& module,
                               const std::optional<std::string>& flavor, const std::string& configuration,
                               const AppTarget& target);
    BuildResult installAndLaunch(const std::string& app, const std::optional<std::string>& bundleID,
                                 const std::string& scheme, const AppTarget& target,
                                 std::chrono::steady_clock::time_point started);
    void setPhase(const std::string& englishPhase, std::vector<std::string> values = {});
    void setLastResult(const BuildResult& result);

    std::shared_ptr<State> state_;
};

}  // namespace tolvane
