#include "build/BuildRunner.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "android/ADB.h"
#include "apps/AppTarget.h"
#include "build/Gradle.h"
#include "foundation/HomeTilde.h"
#include "foundation/Paths.h"
#include "foundation/Shell.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

constexpr std::size_t runnerLogLimit = 400;
constexpr std::size_t runnerGradleTail = 300;
constexpr std::size_t runnerSummaryErrors = 15;
constexpr std::size_t runnerStderrCharacters = 2000;
constexpr double runnerBuildTimeout = 3600;

// The last characters (grapheme clusters) of a text.
std::string runnerTextEnd(const std::string& text, std::size_t count) {
    const auto characters = text::graphemes(text);
    if (characters.size() <= count) return text;
    std::string end;
    for (std::size_t i = characters.size() - count; i < characters.size(); ++i) end += characters[i];
    return end;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A Gradle output line worth showing in the build's log.
bool gradleLineIsShown(const std::string& line) {
    return line.rfind("> Task ", 0) == 0 || line.rfind("BUILD ", 0) == 0 || line.rfind("e: ", 0) == 0 ||
           line.find("error:") != std::string::npos || line.rfind("FAILURE:", 0) == 0;
}

// The root folder of the Android SDK whose adb is in use.
std::optional<fs::path> sdkRootOf(const AndroidSDK& sdk) {
    if (!sdk.adb) return std::nullopt;
    const fs::path adb(*sdk.adb);
    if (adb.parent_path().filename() != "platform-tools") return std::nullopt;
    return adb.parent_path().parent_path();
}

}  // namespace

// --- Results ---------------------------------------------------------------

std::string BuildResult::summaryOf(bool succeeded, const std::string& scheme,
                                   const std::optional<std::string>& bundleID, const std::vector<std::string>& errors,
                                   double duration) {
    const auto seconds = static_cast<std::int64_t>(duration);
    if (succeeded)
        return fmt::format("Built {}, installed and launched {} in {}s.", scheme, bundleID.value_or("the app"),
                           seconds);
    std::string summary = fmt::format("Build failed for {} after {}s:\n", scheme, seconds);
    for (std::size_t i = 0; i < errors.size() && i < runnerSummaryErrors; ++i) {
        if (i > 0) summary += "\n";
        summary += errors[i];
    }
    return summary;
}

BuildResult BuildResult::made(bool succeeded, std::string scheme, std::optional<std::string> appPath,
                              std::optional<std::string> bundleID, std::vector<std::string> errors, double duration) {
    BuildResult result;
    result.succeeded = succeeded;
    result.summary = summaryOf(succeeded, scheme, bundleID, errors, duration);
    result.appPath = std::move(appPath);
    result.bundleID = std::move(bundleID);
    result.scheme = std::move(scheme);
    result.errors = std::move(errors);
    result.duration = duration;
    return result;
}

void TailBuffer::append(std::string line) {
    storage_.write([&](std::vector<std::string>& lines) {
        if (lines.size() >= limit_ && !lines.empty()) lines.erase(lines.begin());
        lines.push_back(std::move(line));
    });
}

std::vector<std::string> TailBuffer::lines() const { return storage_.get(); }

// --- The runner's state ----------------------------------------------------

struct BuildRunner::State {
    struct Values {
        bool isRunning = false;
        std::string phase;
        std::vector<std::string> log;
        std::optional<BuildResult> lastResult;
        Task<BuildResult> running;
    };
    Protected<Values> values;
    Signal<> changed;

    void appendLog(const std::string& line) {
        values.write([&](Values& v) {
            v.log.push_back(line);
            if (v.log.size() > runnerLogLimit)
                v.log.erase(v.log.begin(), v.log.begin() + static_cast<std::ptrdiff_t>(v.log.size() - runnerLogLimit));
        });
        changed.emit();
    }
};

BuildRunner::BuildRunner() : state_(std::make_shared<State>()) {}
BuildRunner::~BuildRunner() { cancel(); }

bool BuildRunner::isRunning() const {
    return state_->values.read([](const State::Values& v) { return v.isRunning; });
}

std::string BuildRunner::phase() const {
    return state_->values.read([](const State::Values& v) { return v.phase; });
}

std::vector<std::string> BuildRunner::log() const {
    return state_->values.read([](const State::Values& v) { return v.log; });
}

std::optional<BuildResult> BuildRunner::lastResult() const {
    return state_->values.read([](const State::Values& v) { return v.lastResult; });
}

Signal<>& BuildRunner::changed() { return state_->changed; }

void BuildRunner::appendLog(const std::string& line) { state_->appendLog(line); }

void BuildRunner::setPhase(const std::string& englishPhase, std::vector<std::string> values) {
    const auto text = Localization::lookup(LocalizedString(englishPhase, std::move(values)));
    const bool differs = state_->values.write([&](State::Values& v) {
        if (v.phase == text) return false;
        v.phase = text;
        return true;
    });
    if (differs) state_->changed.emit();
}

void BuildRunner::setLastResult(const BuildResult& result) {
    state_->values.write([&](State::Values& v) { v.lastResult = result; });
    state_->changed.emit();
}

void BuildRunner::cancel() {
    const auto running = state_->values.read([](const State::Values& v) { return v.running; });
    running.cancel();
}

fs::path BuildRunner::buildsFolder() {
    if (const char* value = std::getenv("TOLVANE_BUILDS_DIR"); value && *value) return expandingTilde(value);
    return paths::caches() / "Tolvane" / "Builds";
}

// --- One build at a time ---------------------------------------------------

BuildResult BuildRunner::runExclusively(const std::function<BuildResult()>& job) {
    // The test and the claim are one step under the lock, so two callers can
    // never both pass.
    const bool refused = state_->values.write([&](State::Values& v) {
        if (v.isRunning) return true;
        v.isRunning = true;
        v.log.clear();
        // A child of the caller's task: cancelling the caller cancels the job.
        v.running = Task<BuildResult>::child([job] { return job(); }, "tolvane.build");
        return false;
    });
    if (refused) throw TolvaneError::localized("A build is already running");
    state_->changed.emit();

    const auto running = state_->values.read([](const State::Values& v) { return v.running; });
    auto finish = [this] {
        state_->values.write([](State::Values& v) {
            v.isRunning = false;
            v.running = Task<BuildResult>();
        });
        state_->changed.emit();
    };
    try {
        auto result = running.value();
        finish();
        return result;
    } catch (const CancellationError&) {
        setPhase("Cancelled");
        appendLog("Build cancelled.");
        finish();
        throw TolvaneError::localized("The build was cancelled.");
    } catch (...) {
        finish();
        throw;
    }
}

// --- Installing and launching ----------------------------------------------

std::optional<std::string> BuildRunner::installApp(const AppTarget& target, const std::string& path) {
    return target.install(path);
}

void BuildRunner::launchApp(const AppTarget& target, const std::string& bundleID) { target.launch(bundleID); }

BuildResult BuildRunner::installAndLaunch(const std::string& app, const std::optional<std::string>& bundleID,
                                          const std::string& scheme, const AppTarget& target,
                                          std::chrono::steady_clock::time_point started) {
    appendLog("Installing " + fs::path(app).filename().string() + "\u2026");
    const auto installed = installApp(target, app);
    const auto id = installed ? installed : bundleID;
    setPhase("Launching\u2026");
    if (id) {
        appendLog("Launching " + *id + "\u2026");
        launchApp(target, *id);
    }
    auto result = BuildResult::made(true, scheme, app, id, {}, secondsSince(started));
    setLastResult(result);
    setPhase("Running %@", {id.value_or("")});
    appendLog(result.summary);
    return result;
}

// --- Xcode projects ----------------------------------------------------------

std::pair<std::string, std::string> BuildRunner::container(const std::string& projectPath) {
    std::error_code error;
    fs::path path = fs::absolute(expandingTilde(projectPath), error);
    if (error) path = expandingTilde(projectPath);
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    path = text;
    if (path.extension() == ".xcworkspace") return {"-workspace", text};
    if (path.extension() == ".xcodeproj") return {"-project", text};

    std::vector<std::string> names;
    for (fs::directory_iterator it(path, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    auto endsWith = [](const std::string& name, std::string_view ending) {
        return name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    };
    for (const char* ending : {".xcworkspace", ".xcodeproj"})
        for (const auto& name : names)
            if (endsWith(name, ending))
                return {ending == std::string_view(".xcworkspace") ? "-workspace" : "-project", (path / name).string()};
    throw TolvaneError::localized(LocalizedString("No .xcworkspace or .xcodeproj found in %@", {text}),
                                  ToolErrorCode::notFound, false);
}

void BuildRunner::checkXcodeProject(const std::string& projectPath) {
    const auto found = container(projectPath);
    throw TolvaneError::localized(
        LocalizedString("Xcode projects can't be built on this system: building %@ needs Xcode's xcodebuild, "
                        "which runs only on macOS. Build the app on a Mac and install it with install_app.",
                        {fs::path(found.second).filename().string()}),
        ToolErrorCode::unsupported, false);
}

BuildResult BuildRunner::buildAndRun(const std::string& projectPath, const std::optional<std::string>&,
                                     const std::optional<std::string>&, const std::string&, bool) {
    return runExclusively([this, projectPath] {
        setPhase("Opening project\u2026");
        checkXcodeProject(projectPath);
        return BuildResult();
    });
}

// --- Android projects --------------------------------------------------------

BuildResult BuildRunner::buildAndRunGradle(const std::string& projectPath, const std::optional<std::string>& module,
                                           const std::optional<std::string>& flavor,
                                           const std::optional<std::string>& configuration, const AppTarget& target) {
    const auto buildType = configuration.value_or("Debug");
    return runExclusively(
        [this, projectPath, module, flavor, buildType, target] {
            return runGradleBuild(projectPath, module, flavor, buildType, target);
        });
}

BuildResult BuildRunner::runGradleBuild(const std::string& projectPath, const std::optional<std::string>& givenModule,
                                        const std::optional<std::string>& givenFlavor,
                                        const std::string& configuration, const AppTarget& target) {
    const auto started = std::chrono::steady_clock::now();
    setPhase("Opening project\u2026");
    const fs::path project = expandingTilde(projectPath);

    const auto root = Gradle::root(project);
    if (!root)
        throw TolvaneError::localized(LocalizedString("No Gradle project (gradlew) in %@", {project.string()}),
                                      ToolErrorCode::notFound, false);
    const auto modules = Gradle::appModules(*root);

    std::string module;
    if (givenModule && !givenModule->empty()) {
        module = givenModule->front() == ':' ? givenModule->substr(1) : *givenModule;
    } else if (std::find(modules.begin(), modules.end(), "app") != modules.end()) {
        module = "app";
    } else if (!modules.empty()) {
        module = modules.front();
    } else {
        throw TolvaneError::localized(LocalizedString("No app module in %@: no module applies com.android.application.",
                                                      {root->string()}),
                                      ToolErrorCode::notFound, false);
    }

    std::optional<std::string> flavor;
    if (givenFlavor && !givenFlavor->empty()) {
        flavor = givenFlavor;
    } else {
        const auto declared = Gradle::flavors(*root, module);
        if (!declared.empty()) flavor = declared.front();
    }

    const auto variant = Gradle::variantName(flavor, configuration);
    const auto task = Gradle::assembleTask(module, flavor, configuration);
    setPhase("Building %@\u2026", {variant});
    appendLog("$ ./gradlew " + task);

    auto tail = std::make_shared<TailBuffer>(runnerGradleTail);
    std::weak_ptr<State> weakState = state_;
    auto onLine = [tail, weakState](const std::string& line) {
        tail->append(line);
        if (!gradleLineIsShown(line)) return;
        if (const auto state = weakState.lock()) state->appendLog(line);
    };
    const auto environment =
        Gradle::environment(sdkRootOf(AndroidSDK::locate()), Shell::processEnvironment(), paths::home());
    const auto output = Shell::run((*root / "gradlew").string(), {task, "--console=plain"}, *root, runnerBuildTimeout,
                                   std::nullopt, false, environment, onLine);
    this_task::checkCancellation();

    if (output.status != 0) {
        const auto errorLines = Gradle::errorLines(tail->lines());
        auto errors = errorLines;
        if (errors.empty()) errors.push_back(runnerTextEnd(output.stderrText(), runnerStderrCharacters));
        auto result = BuildResult::made(false, variant, std::nullopt, std::nullopt, std::move(errors),
                                        secondsSince(started));
        setLastResult(result);
        setPhase("Build failed");
        for (const auto& line : errorLines) {
            const auto shown = log();
            if (std::find(shown.begin(), shown.end(), line) == shown.end()) appendLog(line);
        }
        return result;
    }

    setPhase("Installing\u2026");
    const auto apk = Gradle::builtAPK(*root, module, flavor, configuration);
    if (!apk)
        throw TolvaneError::localized(
            LocalizedString("Build succeeded but no .apk was found in %@/build/outputs/apk", {module}));
    return installAndLaunch(apk->path.string(), apk->applicationID, variant, target, started);
}

}  // namespace tolvane
