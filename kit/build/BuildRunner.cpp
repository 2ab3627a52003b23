/*
 * Builds an Xcode or Gradle project, installs the product on a device, simulator or emulator and
 * launches it, one job at a time per runner. buildAndRun and buildAndRunGradle both hand their job
 * to runExclusively, which claims the runner, runs the job as a child task and waits for it. The
 * job reports through the phase, the log and the last result, held under one lock in the shared
 * State, with a change signal sent after the lock is released. Xcode builds also claim a folder in
 * the build cache, so that retirement jobs, which run one after another, leave it in place.
 */
#include "build/BuildRunner.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "android/ADB.h"
#include "apps/AppTarget.h"
#include "build/BuildCache.h"
#include "build/Gradle.h"
#include "foundation/HomeTilde.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/Shell.h"
#include "platform/ToolPaths.h"
#include "protocols/plist/PropertyList.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

// Counted in log lines; the oldest go first once a job writes more.
constexpr std::size_t runnerLogLimit = 400;
// Larger than the Xcode tail because every Gradle output line goes into it, and the error lines
// are picked out only after the build has failed.
constexpr std::size_t runnerGradleTail = 300;
// Limits the summary text only; the result's own error list keeps every entry.
constexpr std::size_t runnerSummaryErrors = 15;
constexpr std::size_t runnerStderrCharacters = 2000;
constexpr double runnerBuildTimeout = 3600;
constexpr double runnerQueryTimeout = 120;
// Enough at this size because only lines holding "error:" enter this tail.
constexpr std::size_t runnerXcodeTail = 40;

// The last characters (grapheme clusters) of a text.
// The argument as the shell reads it back: as it is when it holds nothing
// the shell treats specially, else in single quotes, so that a shown command
// line can be pasted into a terminal.
std::string shellWord(const std::string& argument) {
    // The empty argument counts as not plain, since unquoted it would vanish from the pasted
    // command. "-scheme" stays as it is, while "My App" is quoted for its space; bytes outside
    // ASCII are quoted as well.
    const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    });
    return plain ? argument : ADB::quote(argument);
}

// For display only: the processes are started with argument lists, so this quoting never affects
// what runs.
std::string commandLine(const std::vector<std::string>& words) {
    std::string line = "$";
    for (const auto& word : words) line += " " + shellWord(word);
    return line;
}

// Counts whole grapheme clusters, so the cut can't split an accented letter or an emoji. With
// "abcde" and a count of 3 the loop starts at index 2 and gives "cde"; a text no longer than the
// count comes back unchanged.
std::string runnerTextEnd(const std::string& text, std::size_t count) {
    const auto characters = text::graphemes(text);
    if (characters.size() <= count) return text;
    std::string end;
    for (std::size_t i = characters.size() - count; i < characters.size(); ++i) end += characters[i];
    return end;
}

// Measured on the steady clock, so a change of the system time during a long build can't distort
// the duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A Gradle output line worth showing in the build's log.
bool gradleLineIsShown(const std::string& line) {
    // rfind with position 0 matches only at the start of the line, so these are prefix tests;
    // "error:" alone may stand anywhere, because compilers put the file and position before it.
    return line.rfind("> Task ", 0) == 0 || line.rfind("BUILD ", 0) == 0 || line.rfind("e: ", 0) == 0 ||
           line.find("error:") != std::string::npos || line.rfind("FAILURE:", 0) == 0;
}

// The root folder of the Android SDK whose adb is in use.
std::optional<fs::path> sdkRootOf(const AndroidSDK& sdk) {
    // Derived from the path alone: "/opt/sdk/platform-tools/adb" gives "/opt/sdk", while
    // "/usr/bin/adb" gives none, because its folder isn't "platform-tools" and says nothing about
    // where the SDK lies.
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
    // The cast drops the fraction, so 59.9 seconds are shown as 59.
    const auto seconds = static_cast<std::int64_t>(duration);
    if (succeeded)
        return fmt::format("Built {}, installed and launched {} in {}s.", scheme, bundleID.value_or("the app"),
                           seconds);
    std::string summary = fmt::format("Build failed for {} after {}s:\n", scheme, seconds);
    // With 20 errors the first 15 are listed, one per line and without a line break after the
    // last; with none the summary ends after its heading.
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
    // Must come before the moves below: the summary reads the scheme, the identifier and the
    // errors, which are left in an unspecified state once moved from.
    result.summary = summaryOf(succeeded, scheme, bundleID, errors, duration);
    result.appPath = std::move(appPath);
    result.bundleID = std::move(bundleID);
    result.scheme = std::move(scheme);
    result.errors = std::move(errors);
    result.duration = duration;
    return result;
}

// Keeps the newest lines: with a limit of 40, the 41st line pushes out the first. Dropping and
// adding happen in one locked step, so a reader never sees the list between the two.
void TailBuffer::append(std::string line) {
    storage_.write([&](std::vector<std::string>& lines) {
        if (lines.size() >= limit_ && !lines.empty()) lines.erase(lines.begin());
        lines.push_back(std::move(line));
    });
}

std::vector<std::string> TailBuffer::lines() const { return storage_.get(); }

// --- The runner's state ----------------------------------------------------

struct BuildRunner::State {
    // Everything here changes under one lock. When a job ends only isRunning and running are
    // reset, so the phase, log, device and last result stay readable until a later job replaces
    // them.
    struct Values {
        bool isRunning = false;
        std::string phase;
        std::vector<std::string> log;
        std::optional<BuildResult> lastResult;
        std::optional<std::string> jobDevice;
        Task<BuildResult> running;
        Task<void> retiring;                        // the last cache retirement
        std::optional<fs::path> building;           // the running Xcode build's folder
    };
    Protected<Values> values;
    // Has a lock of its own, so the launcher can be replaced without holding up readers of the
    // build's values.
    Protected<DeviceLauncher> deviceLauncher{DeviceLauncher{}};
    Signal<> changed;

    void appendLog(const std::string& line) {
        values.write([&](Values& v) {
            v.log.push_back(line);
            if (v.log.size() > runnerLogLimit)
                v.log.erase(v.log.begin(), v.log.begin() + static_cast<std::ptrdiff_t>(v.log.size() - runnerLogLimit));
        });
        // Sent after the write has returned, so a listener can read the log without meeting the
        // lock that is held for the change.
        changed.emit();
    }
};

BuildRunner::BuildRunner() : state_(std::make_shared<State>()) {}
// Asks a job that may still be running to stop; it doesn't wait for the job to end.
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

std::optional<std::string> BuildRunner::jobDevice() const {
    return state_->values.read([](const State::Values& v) { return v.jobDevice; });
}

Signal<>& BuildRunner::changed() { return state_->changed; }

void BuildRunner::appendLog(const std::string& line) { state_->appendLog(line); }

// Takes the English text as the lookup key and stores the localized result, which is what phase()
// returns. Listeners are told only when the resulting text differs, so setting the same phase
// twice sends one signal.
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
    // The handle is copied out first and cancelled without the lock, because a job that is winding
    // down needs that same lock to write its log and phase.
    const auto running = state_->values.read([](const State::Values& v) { return v.running; });
    running.cancel();
}

fs::path BuildRunner::buildsFolder() {
    // An empty variable counts as unset, and a leading tilde is expanded, so the folder can be
    // given relative to the home folder. The value is read on each call, also by cache jobs when
    // they come to run.
    if (const char* value = std::getenv("TOLVANE_BUILDS_DIR"); value && *value) return expandingTilde(value);
    return paths::caches() / "Tolvane" / "Builds";
}

// --- One build at a time ---------------------------------------------------

BuildResult BuildRunner::runExclusively(const std::function<BuildResult()>& job, const std::string& udid) {
    // The test and the claim are one step under the lock, so two callers can
    // never both pass.
    const bool refused = state_->values.write([&](State::Values& v) {
        if (v.isRunning) return true;
        v.isRunning = true;
        // Cleared at the start of a job rather than at its end, so the log of a finished build
        // remains until the next one begins. A refused caller has returned before this and leaves
        // the running job's log alone.
        v.log.clear();
        v.jobDevice = udid.empty() ? std::nullopt : std::optional(udid);
        // A child of the caller's task: cancelling the caller cancels the job.
        v.running = Task<BuildResult>::child([job] { return job(); }, "tolvane.build");
        return false;
    });
    // Thrown outside the lock and before anything was changed; the job already running isn't
    // disturbed.
    if (refused) throw TolvaneError::localized("A build is already running");
    state_->changed.emit();

    const auto running = state_->values.read([](const State::Values& v) { return v.running; });
    // Each way out below must call this once, or the runner would stay claimed and refuse every
    // later build. It also drops the task handle, so a later cancel() doesn't reach a job that is
    // over.
    auto finish = [this] {
        state_->values.write([](State::Values& v) {
            v.isRunning = false;
            v.running = Task<BuildResult>();
        });
        state_->changed.emit();
    };
    try {
        // Blocks until the job has ended and rethrows what it threw. Because of this wait the jobs
        // can capture the runner's this pointer.
        auto result = running.value();
        finish();
        return result;
    } catch (const CancellationError&) {
        // The final phase and log line are written before finish(), so whoever sees the runner
        // become idle already finds them. The cancellation then leaves as an ordinary error with a
        // readable message.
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

// The device launcher is tried only for physical Apple devices; simulators and Android targets go
// straight to the target's own launch. A launcher that returns false has declined, and the
// target's launch is used after all.
void BuildRunner::launchApp(const AppTarget& target, const std::string& bundleID) {
    if (!target.isSimulator && !target.androidSerial) {
        // Copied out of the lock, so a slow launch doesn't block setDeviceLauncher.
        const auto launcher = state_->deviceLauncher.read([](const DeviceLauncher& l) { return l; });
        if (launcher && launcher(target.udid, bundleID)) return;
    }
    target.launch(bundleID);
}

void BuildRunner::setDeviceLauncher(DeviceLauncher launcher) {
    state_->deviceLauncher.write([&](DeviceLauncher& l) { l = std::move(launcher); });
}

BuildResult BuildRunner::installAndLaunch(const std::string& app, const std::optional<std::string>& bundleID,
                                          const std::string& scheme, const AppTarget& target,
                                          std::chrono::steady_clock::time_point started) {
    appendLog("Installing " + fs::path(app).filename().string() + "\u2026");
    const auto installed = installApp(target, app);
    // The identifier reported by the installation wins over the one the build named; the latter is
    // used only when the installation reports none.
    const auto id = installed ? installed : bundleID;
    setPhase("Launching\u2026");
    if (id) {
        appendLog("Launching " + *id + "\u2026");
        launchApp(target, *id);
    }
    // The duration is taken here, so it covers installing and launching as well as the build.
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
    // Trailing slashes have to go before the extension is read: "/a/Shop.xcodeproj/" ends in an
    // empty file name and so has no extension. A lone "/" is kept. The trimmed text also gives one
    // project one build folder, however it was typed.
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    path = text;
    if (path.extension() == ".xcworkspace") return {"-workspace", text};
    if (path.extension() == ".xcodeproj") return {"-project", text};

    std::vector<std::string> names;
    // A folder that is missing or can't be read ends the loop through the error code, leaves no
    // names and so leads to the not-found error below.
    for (fs::directory_iterator it(path, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    auto endsWith = [](const std::string& name, std::string_view ending) {
        return name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    };
    // The endings form the outer loop, so any workspace is taken before any project, whatever
    // order the folder lists them in. Among several workspaces the first one listed wins.
    for (const char* ending : {".xcworkspace", ".xcodeproj"})
        for (const auto& name : names)
            if (endsWith(name, ending))
                return {ending == std::string_view(".xcworkspace") ? "-workspace" : "-project", (path / name).string()};
    throw TolvaneError::localized(LocalizedString("No .xcworkspace or .xcodeproj found in %@", {text}),
                                  ToolErrorCode::notFound, false);
}

// Runs the search just for its exception; returning normally means that a container was
// determined.
void BuildRunner::checkXcodeProject(const std::string& projectPath) { container(projectPath); }

std::vector<std::string> BuildRunner::schemes(const std::string& projectPath) {
    const auto [flag, path] = container(projectPath);
    const auto output = Shell::run(ToolPaths::xcrun(), {"xcodebuild", "-list", "-json", flag, path}, std::nullopt,
                                   runnerQueryTimeout, std::nullopt, false, std::nullopt, nullptr);
    // Checked before the output is read, so that a query cut short by cancellation isn't mistaken
    // for a project without schemes.
    this_task::checkCancellation();
    const auto json = readJson(std::string_view(reinterpret_cast<const char*>(output.stdout.data()), output.stdout.size()));
    if (!json.is_object()) return {};
    // xcodebuild puts the list under "workspace" or "project", depending on the flag it was given.
    auto member = json.find("workspace");
    if (member == json.end()) member = json.find("project");
    if (member == json.end() || !member->is_object()) return {};
    const auto listed = member->find("schemes");
    if (listed == member->end() || !listed->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& name : *listed) {
        // One entry that isn't a string discards the whole list instead of giving a partial one.
        if (!name.is_string()) return {};
        names.push_back(name.get<std::string>());
    }
    // The schemes named like the container first, then the others, each
    // group in its listed order.
    const auto named = text::lowercased(fs::path(path).stem().string());
    std::vector<std::string> ordered;
    for (const auto& name : names)
        if (text::lowercased(name) == named) ordered.push_back(name);
    // Fixes the end of the matching group before more names are added, so the search below covers
    // that group alone. The iterators are taken afresh for each name, since push_back can move the
    // storage.
    const auto firstCount = ordered.size();
    for (const auto& name : names)
        if (std::find(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(firstCount), name) ==
            ordered.begin() + static_cast<std::ptrdiff_t>(firstCount))
            ordered.push_back(name);
    return ordered;
}

// --- Reading xcodebuild's output ---------------------------------------------

namespace {

// Blanks (space separators and tabs) off both ends; line breaks stay.
std::string runnerTrimBlanks(const std::string& line) {
    // Decoded first, because blanks such as the no-break space take several bytes in UTF-8 and
    // must be removed whole.
    const auto scalars = text::toUTF32(line);
    auto isBlank = [](char32_t c) {
        return c == U'\t' || (text::isWhitespace(c) && c != U'\n' && c != U'\r' && c != U'\v' && c != U'\f' &&
                              c != 0x85 && c != 0x2028 && c != 0x2029);
    };
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isBlank(scalars[begin])) ++begin;
    while (end > begin && isBlank(scalars[end - 1])) --end;
    return text::fromUTF32(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace

// Sorts one output line two ways: error lines go trimmed into the tail that becomes the result's
// errors, and error or milestone lines go untouched to the callback. A line that qualifies as both
// is shown once.
void BuildRunner::readXcodebuildLine(const std::string& line, TailBuffer& errors,
                                     const std::function<void(const std::string&)>& shown) {
    const bool isError = line.find("error:") != std::string::npos;
    if (isError) errors.append(runnerTrimBlanks(line));
    bool show = isError;
    for (const char* start : {"** ", "CompileSwift", "CodeSign", "Ld ", "ProcessInfoPlistFile", "CopySwiftLibs"})
        if (!show && line.rfind(start, 0) == 0) show = true;
    if (show && shown) shown(line);
}

// Picks the app among the targets xcodebuild lists, in two passes over the same candidates: first
// by the application product type, then by the "app" wrapper extension. None is returned when
// neither pass finds a target or when the folder or name is missing.
std::optional<BuildRunner::Product> BuildRunner::productFromBuildSettings(std::string_view bytes) {
    const auto json = readJson(bytes);
    if (!json.is_array()) return std::nullopt;
    // Points into the parsed json above, which must stay alive and unchanged until the product has
    // been made.
    std::vector<const nlohmann::json*> collected;
    for (const auto& target : json) {
        if (!target.is_object()) return std::nullopt;
        const auto settings = target.find("buildSettings");
        if (settings == target.end() || !settings->is_object()) continue;
        // Targets with a setting that isn't text are passed over, while an entry that isn't an
        // object at all makes the whole output count as unreadable.
        const bool allTexts = std::all_of(settings->begin(), settings->end(),
                                          [](const nlohmann::json& value) { return value.is_string(); });
        if (allTexts) collected.push_back(&*settings);
    }
    const nlohmann::json* chosen = nullptr;
    for (const auto* settings : collected)
        if (!chosen && jsonmember::text(*settings, "PRODUCT_TYPE") == "com.apple.product-type.application")
            chosen = settings;
    for (const auto* settings : collected)
        if (!chosen && jsonmember::text(*settings, "WRAPPER_EXTENSION") == "app") chosen = settings;
    if (!chosen) return std::nullopt;
    // A folder "/b/Debug-iphoneos" and a name "Shop.app" give "/b/Debug-iphoneos/Shop.app". The
    // bundle identifier may be absent without rejecting the product.
    const auto folder = jsonmember::text(*chosen, "TARGET_BUILD_DIR");
    auto name = jsonmember::text(*chosen, "WRAPPER_NAME");
    if (!name) name = jsonmember::text(*chosen, "FULL_PRODUCT_NAME");
    if (!folder || !name) return std::nullopt;
    return Product{fs::path(*folder) / *name, jsonmember::text(*chosen, "PRODUCT_BUNDLE_IDENTIFIER")};
}

// Reads Info.plist from the top of the bundle, where iOS apps keep it. A missing file, a malformed
// list or an identifier that isn't text all give none, so the caller can still install the app.
std::optional<std::string> BuildRunner::bundleIdentifier(const fs::path& app) {
    const auto bytes = paths::readContents(app / "Info.plist", 0, 16 << 20);
    if (!bytes) return std::nullopt;
    try {
        const auto info = PropertyList::read(std::string_view(*bytes));
        if (const auto* dictionary = info.dictionary())
            if (const auto* id = dictionary->find("CFBundleIdentifier"); id && id->string()) return *id->string();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<BuildRunner::Product> BuildRunner::newestApp(const fs::path& folder) {
    std::vector<std::pair<fs::path, fs::file_time_type>> apps;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".app") continue;
        // Kept apart from the loop's own error code, which would otherwise end the search at the
        // first app whose date can't be read. Such an app gets the earliest date and sorts behind
        // the dated ones.
        std::error_code dateError;
        auto date = fs::last_write_time(it->path(), dateError);
        if (dateError) date = fs::file_time_type::min();
        apps.emplace_back(it->path(), date);
    }
    // Newest first; the stable sort leaves apps of the same date in the order the folder listed
    // them.
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (apps.empty()) return std::nullopt;
    return Product{apps.front().first, bundleIdentifier(apps.front().first)};
}

// Names the folder after the first six bytes of the path's SHA-256, written as twelve hex digits.
// The same container path thus returns to the same folder and can reuse earlier build products,
// while a project reached through another path, such as a symbolic link, gets its own.
fs::path BuildRunner::projectBuildFolder(const std::string& containerPath) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(containerPath.data(), containerPath.size(), digest, &length, EVP_sha256(), nullptr);
    return buildsFolder() / fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2],
                                        digest[3], digest[4], digest[5]);
}

// --- The build cache ------------------------------------------------------------

Task<void> BuildRunner::enqueueCacheJob(
    std::function<void(const BuildCache&, const std::optional<fs::path>&)> job, const std::optional<fs::path>& spare) {
    // Reading the previous job and storing the new one are one locked step, so jobs form a chain
    // and run in the order they were queued. Neither task captures the runner, so both may outlive
    // it.
    return state_->values.write([&](State::Values& v) {
        auto previous = v.retiring;
        v.retiring = Task<void>::detached(
            [previous, job, spare] {
                previous.wait();
                job(BuildCache(buildsFolder()), spare);
            },
            "tolvane.buildcache");
        // The deletion waits for its retirement but isn't part of the chain. A build that waits
        // for v.retiring is therefore held up only until folders have been moved aside, not until
        // their contents are deleted.
        return Task<void>::detached(
            [retiring = v.retiring] {
                retiring.wait();
                BuildCache(buildsFolder()).purge();
            },
            "tolvane.buildcache");
    });
}

// Returns at once and lets the work go on in the background. The running build's folder is noted
// now, at the call, and passed on as the one to spare.
void BuildRunner::pruneCache() {
    const auto spare = state_->values.read([](const State::Values& v) { return v.building; });
    enqueueCacheJob(
        [](const BuildCache& cache, const std::optional<fs::path>& keeping) {
            cache.retireExpired(std::chrono::time_point_cast<Clock::WallTime::duration>(std::chrono::system_clock::now()),
                                keeping);
        },
        spare);
}

// Unlike pruneCache this blocks until the folders have been retired and purged; the folder of a
// running Xcode build is kept.
void BuildRunner::clearCache() {
    const auto spare = state_->values.read([](const State::Values& v) { return v.building; });
    enqueueCacheJob([](const BuildCache& cache, const std::optional<fs::path>& keeping) { cache.retireAll(keeping); },
                    spare)
        .wait();
}

// --- The Xcode job ------------------------------------------------------------------

BuildResult BuildRunner::buildAndRun(const std::string& projectPath, const std::optional<std::string>& scheme,
                                     const std::optional<std::string>& configuration, const std::string& udid,
                                     bool simulator) {
    // Made before the runner is claimed, and then copied into the job along with the other
    // arguments, so the child task holds no references to the caller's values.
    AppTarget target(udid, simulator);
    const auto buildConfiguration = configuration.value_or("Debug");
    return runExclusively([this, projectPath, scheme, buildConfiguration, target] {
        return runXcodeBuild(projectPath, scheme, buildConfiguration, target);
    }, udid);
}

namespace {

// The app the build settings that `query` asks xcodebuild for name, when it
// is there; none when the settings can't be read.
std::optional<BuildRunner::Product> builtProduct(const std::vector<std::string>& query) {
    try {
        const auto settings = Shell::run(ToolPaths::xcrun(), query, std::nullopt, runnerQueryTimeout, std::nullopt,
                                         false, std::nullopt, nullptr);
        if (settings.status != 0 || this_task::isCancelled()) return std::nullopt;
        auto made = BuildRunner::productFromBuildSettings(
            std::string_view(reinterpret_cast<const char*>(settings.stdout.data()), settings.stdout.size()));
        std::error_code error;
        // The settings say where the app would be placed, which doesn't prove that it was built
        // there.
        if (made && !fs::exists(made->app, error)) return std::nullopt;
        return made;
    } catch (const CancellationError&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// Runs in order: find the container, choose the scheme, claim the cache folder, build, find the
// app, install and launch. A failed build is returned as a result with its errors; problems around
// it, such as no scheme or no product, are thrown.
BuildResult BuildRunner::runXcodeBuild(const std::string& projectPath, const std::optional<std::string>& givenScheme,
                                       const std::string& configuration, const AppTarget& target) {
    const auto started = std::chrono::steady_clock::now();
    setPhase("Opening project\u2026");
    const auto [flag, path] = container(projectPath);
    setPhase("Resolving scheme\u2026");
    std::string scheme;
    // An empty scheme is treated like none, and the first listed one is used.
    if (givenScheme && !givenScheme->empty()) {
        scheme = *givenScheme;
    } else {
        const auto listed = schemes(projectPath);
        if (listed.empty()) throw TolvaneError::localized(LocalizedString("No schemes found in %@", {path}));
        scheme = listed.front();
    }

    const auto folder = projectBuildFolder(path);
    // No retirement that began before this build may move its folder aside.
    state_->values.read([](const State::Values& v) { return v.retiring; }).wait();
    auto setBuilding = [this](std::optional<fs::path> value) {
        state_->values.write([&](State::Values& v) { v.building = std::move(value); });
    };
    // Claimed after the wait above and before xcodebuild starts; from here on pruneCache and
    // clearCache pass this folder on as the one to keep.
    setBuilding(folder);
    // Releases the claim on every exit, exceptions and cancellation included. It lasts through the
    // installation, which still reads the app from this folder.
    struct Unclaim {
        std::function<void()> done;
        ~Unclaim() { done(); }
    } unclaim{[&] { setBuilding(std::nullopt); }};
    BuildCache::markUsed(folder, std::chrono::time_point_cast<Clock::WallTime::duration>(std::chrono::system_clock::now()));

    setPhase("Building %@\u2026", {scheme});
    const auto destination = target.destination();
    // The shown command leaves out the derived data path and the provisioning option, so pasted
    // into a terminal it builds into Xcode's usual folder and not into this cache.
    appendLog(commandLine(
        {"xcodebuild", flag, path, "-scheme", scheme, "-configuration", configuration, "-destination", destination}));
    auto tail = std::make_shared<TailBuffer>(runnerXcodeTail);
    std::weak_ptr<State> weakState = state_;
    auto onLine = [tail, weakState](const std::string& line) {
        readXcodebuildLine(line, *tail, [&weakState](const std::string& shown) {
            if (const auto state = weakState.lock()) state->appendLog(shown);
        });
    };
    // The derived data path puts the products into the claimed folder, which is where the fallback
    // search further down expects them.
    const auto output = Shell::run(ToolPaths::xcrun(),
                                   {"xcodebuild", flag, path, "-scheme", scheme, "-configuration", configuration,
                                    "-destination", destination, "-derivedDataPath", folder.string(),
                                    "-allowProvisioningUpdates", "build"},
                                   std::nullopt, runnerBuildTimeout, std::nullopt, false, std::nullopt, onLine, -1,
                                   true);
    // Must precede the status check: a build stopped by cancellation also ends with a failing
    // status and would be reported as a failed build.
    this_task::checkCancellation();
    // Runs after failed builds too. The claim is still in place, so this build's own folder is
    // spared.
    pruneCache();

    if (output.status != 0) {
        auto errors = tail->lines();
        // Some failures print no line with "error:"; the last 2000 characters of output then stand
        // in as the single error, so the summary isn't left without a cause.
        if (errors.empty()) errors.push_back(runnerTextEnd(output.stdoutText(), runnerStderrCharacters));
        auto result = BuildResult::made(false, scheme, std::nullopt, std::nullopt, std::move(errors),
                                        secondsSince(started));
        setLastResult(result);
        setPhase("Build failed");
        return result;
    }

    setPhase("Installing\u2026");
    // Repeats the build's scheme, configuration, destination and derived data path, because the
    // reported product folder depends on them; with a different path the app would be looked for
    // elsewhere.
    auto product = builtProduct({"xcodebuild", "-showBuildSettings", "-json", flag, path, "-scheme", scheme,
                                 "-configuration", configuration, "-destination", destination, "-derivedDataPath",
                                 folder.string()});
    if (!product) {
        // The fallback follows Xcode's folder naming: configuration "Debug" with the sdk
        // "iphoneos" gives "Build/Products/Debug-iphoneos". The most recently changed app there is
        // taken.
        const auto products = folder / "Build/Products" / (configuration + "-" + target.sdk());
        product = newestApp(products);
        if (!product)
            throw TolvaneError::localized(
                LocalizedString("Build succeeded but no .app was found in %@", {products.string()}));
    }
    return installAndLaunch(product->app.string(), product->bundleID, scheme, target, started);
}

// --- Android projects --------------------------------------------------------

BuildResult BuildRunner::buildAndRunGradle(const std::string& projectPath, const std::optional<std::string>& module,
                                           const std::optional<std::string>& flavor,
                                           const std::optional<std::string>& configuration, const AppTarget& target) {
    const auto buildType = configuration.value_or("Debug");
    return runExclusively(
        [this, projectPath, module, flavor, buildType, target] {
            return runGradleBuild(projectPath, module, flavor, buildType, target);
        },
        target.udid);
}

// The Gradle counterpart of runXcodeBuild, with the same split between returned build failures and
// thrown errors. It claims no cache folder, since the products land in the project's own build
// folders.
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
        // Gradle's leading colon is removed, so ":app" and "app" mean the same module and
        // ":feature:shop" becomes "feature:shop". A given module isn't compared with the detected
        // ones.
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
        // Without a given flavor the first declared one is built; a module that declares none
        // leaves this empty, and the names below are formed without a flavor.
        const auto declared = Gradle::flavors(*root, module);
        if (!declared.empty()) flavor = declared.front();
    }

    // The variant name is what the user sees, in the phase and as the result's scheme; the task
    // name is what Gradle is asked to run.
    const auto variant = Gradle::variantName(flavor, configuration);
    const auto task = Gradle::assembleTask(module, flavor, configuration);
    setPhase("Building %@\u2026", {variant});
    appendLog(commandLine({"./gradlew", task}));

    auto tail = std::make_shared<TailBuffer>(runnerGradleTail);
    std::weak_ptr<State> weakState = state_;
    auto onLine = [tail, weakState](const std::string& line) {
        // Every line is kept, shown or not, because the error lines are extracted from this tail
        // later and may include ones the live log left out.
        tail->append(line);
        if (!gradleLineIsShown(line)) return;
        if (const auto state = weakState.lock()) state->appendLog(line);
    };
    const auto environment =
        Gradle::environment(sdkRootOf(AndroidSDK::locate()), Shell::processEnvironment(), paths::home());
    // Started in the root folder, where the wrapper lies. The plain console makes Gradle print
    // whole lines without redrawing, which the prefix tests in gradleLineIsShown depend on.
    const auto output = Shell::run((*root / "gradlew").string(), {task, "--console=plain"}, *root, runnerBuildTimeout,
                                   std::nullopt, false, environment, onLine, -1, true);
    this_task::checkCancellation();

    if (output.status != 0) {
        const auto errorLines = Gradle::errorLines(tail->lines());
        // A copy, so that the output used in place of missing error lines goes into the result but
        // isn't written to the log by the loop below.
        auto errors = errorLines;
        if (errors.empty()) errors.push_back(runnerTextEnd(output.stdoutText(), runnerStderrCharacters));
        auto result = BuildResult::made(false, variant, std::nullopt, std::nullopt, std::move(errors),
                                        secondsSince(started));
        setLastResult(result);
        setPhase("Build failed");
        for (const auto& line : errorLines) {
            // The log is read again for each line: errors already shown during the build are
            // skipped, and a line that occurs twice among the errors is added once.
            const auto shown = log();
            if (std::find(shown.begin(), shown.end(), line) == shown.end()) appendLog(line);
        }
        return result;
    }

    setPhase("Installing\u2026");
    // Looked up with the same module, flavor and configuration as the task above, so that an APK
    // left by another variant isn't installed in its place.
    const auto apk = Gradle::builtAPK(*root, module, flavor, configuration);
    if (!apk)
        throw TolvaneError::localized(
            LocalizedString("Build succeeded but no .apk was found in %@/build/outputs/apk", {module}));
    return installAndLaunch(apk->path.string(), apk->applicationID, variant, target, started);
}

}  // namespace tolvane
