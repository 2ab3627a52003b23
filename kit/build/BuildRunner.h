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
#include <utility>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/Signal.h"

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
    // Throws why the Xcode project at the path can't be built, before anyone
    // is asked to allow it: here always, since xcodebuild comes only with
    // Xcode, which runs on macOS alone.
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

    // Runs one job under the one-build rule; the job reports through the
    // phase, the log and the last result.
    BuildResult runExclusively(const std::function<BuildResult()>& job);
    void appendLog(const std::string& line);

protected:
    // Putting the built app on the device and starting it: the app target's
    // own install and launch. A host that has no device behind its targets
    // replaces them.
    virtual std::optional<std::string> installApp(const AppTarget& target, const std::string& path);
    virtual void launchApp(const AppTarget& target, const std::string& bundleID);

private:
    struct State;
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
