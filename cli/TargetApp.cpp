#include "cli/TargetApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/AppPreferences.h"
#include "cli/CLIChannel.h"
#include "foundation/StoredFile.h"
#include "cli/CLIFailure.h"
#include "foundation/Branding.h"
#include "foundation/HostWords.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "headless/DetachedProcess.h"
#include "mcp/MCPEndpointFile.h"
#include "platform/InstallLayout.h"
#include "platform/ProcessList.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

constexpr std::string_view infoDictionaryFile = "share/tolvane/Info.json";

bool isRunnableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The bundle's identifier: its information dictionary's, or the app's own
// when the prefix carries none (an app built without one). None when the
// dictionary is there without an identifier.
std::optional<std::string> bundleIdentifier(const fs::path& bundle) {
    std::error_code error;
    if (!fs::exists(bundle / infoDictionaryFile, error)) return std::string(TargetApp::defaultBundleID);
    const auto info = TargetApp::infoDictionary(bundle);
    if (!info) return std::nullopt;
    const auto found = info->find("CFBundleIdentifier");
    if (found == info->end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
    return found->get<std::string>();
}

// Symbolic links resolved as far as the path exists, then standardised.
fs::path resolvedLocation(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error) resolved = path;
    return resolved.lexically_normal();
}

// A path as the kernel names a program: " (deleted)" when the file was
// replaced since the process started.
fs::path programPath(std::string text) {
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return fs::path(text);
}

fs::path bundleOfProgram(const fs::path& program) { return program.parent_path().parent_path(); }

std::string withoutTrailingSlash(fs::path path) {
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// When the file's contents last changed, in microseconds since 1970.
std::optional<std::uint64_t> writtenAt(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1000;
}

// The process a file names, when it could have written it: it runs (ended
// but not reaped counts as gone), is this user's, and started before the
// file was written, so that a later process given the same id is not taken
// for the writer.
bool couldHaveWritten(const ProcessList& processes, std::int32_t pid, const fs::path& file) {
    if (pid <= 0 || pid == ::getpid()) return false;
    const auto process = processes.process(pid);
    if (!process || process->uid != ::getuid() || !processes.start(pid)) return false;
    // The kernel gives the boot time in whole seconds, cut down, so a start
    // reads at most a second early, never late.
    const auto started = processes.startTime(pid);
    const auto written = writtenAt(file);
    return started && written && *started <= *written;
}

// The process id at the start of the file, when there is one.
std::optional<std::int32_t> pidIn(const fs::path& file) {
    // A pid and a line feed; a lock can be no more.
    const auto stored = StoredFile::read(file, 64);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    const auto* text = &stored.bytes;
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (error != std::errc() || end == text->data()) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<nlohmann::json> TargetApp::infoDictionary(const fs::path& bundle) {
    std::ifstream file(bundle / infoDictionaryFile, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto info = readJson(text);
    if (!info.is_object()) return std::nullopt;
    return info;
}

bool TargetApp::runsOnlyHeadless() const {
    const auto info = infoDictionary(url);
    if (!info) return false;
    const auto found = info->find("TolvaneHeadlessOnly");
    return found != info->end() && found->is_boolean() && found->get<bool>();
}

TargetApp TargetApp::resolve() {
    const char* named = std::getenv(std::string(environmentKey).c_str());
    if (named && *named) {
        // The location as given, relative to the working folder, with "."
        // and ".." resolved.
        fs::path location(named);
        std::error_code error;
        if (location.is_relative()) location = fs::current_path(error) / location;
        location = fs::path(withoutTrailingSlash(location));
        std::optional<TargetApp> target;
        if (fs::is_directory(location, error)) {
            // An install prefix.
            if (isRunnableFile(location / "bin" / appProgramName))
                if (auto identifier = bundleIdentifier(location))
                    target = TargetApp{location, *identifier, true, location / "bin" / appProgramName};
        } else if (isRunnableFile(location)) {
            // The app's program, as the stdio bridge takes TOLVANE_APP.
            const auto bundle = bundleOfProgram(location);
            if (auto identifier = bundleIdentifier(bundle)) target = TargetApp{bundle, *identifier, true, location};
        }
        // No app to open, as when none is installed: exit 69.
        if (!target)
            throw CLIFailure("TOLVANE_APP isn't an app: " + std::string(named), CLIExit::unavailable, "not_installed");
        return *target;
    }
    if (const auto enclosing = enclosingApp())
        if (auto identifier = bundleIdentifier(*enclosing))
            return TargetApp{*enclosing, *identifier, true, *enclosing / "bin" / appProgramName};
    // The app as this user's PATH finds it: any copy of it counts.
    if (const char* path = std::getenv("PATH")) {
        std::string_view folders(path);
        while (!folders.empty()) {
            const auto colon = folders.find(':');
            const auto folder = folders.substr(0, colon);
            folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
            if (folder.empty()) continue;
            const auto program = fs::path(folder) / appProgramName;
            if (!isRunnableFile(program)) continue;
            const auto bundle = bundleOfProgram(resolvedLocation(program));
            if (bundleIdentifier(bundle) == defaultBundleID)
                return TargetApp{bundle, std::string(defaultBundleID), false, bundle / "bin" / appProgramName};
        }
    }
    throw CLIFailure("Tolvane isn't installed on " TOLVANE_THIS_COMPUTER ". Download it from " + std::string(Branding::website),
                     CLIExit::unavailable, "not_installed");
}

std::optional<fs::path> TargetApp::enclosingApp() {
    const auto running = InstallLayout::programPath();
    if (!running) return std::nullopt;
    const auto executable = resolvedLocation(programPath(running->string()));
    if (!appProgramBeside(executable)) return std::nullopt;
    return bundleOfProgram(executable);
}

std::vector<AppProcess> TargetApp::runningCopies() const {
    std::vector<AppProcess> copies;
    // The app runs one copy at a time on a data folder, holding the folder's
    // lock and writing its process id there and in the endpoint file: copies
    // on other folders (another job's, another home's) are none of ours, and
    // no lock file means no copy ever ran on this one. The program's file
    // name says nothing: a copy whose program was rebuilt while it runs
    // shows the linker's temporary name.
    const auto lockFile = paths::appLock();
    std::error_code error;
    if (!fs::exists(lockFile, error)) return copies;
    const auto processes = ProcessList::machine();
    std::vector<std::pair<std::int32_t, fs::path>> named;
    if (const auto pid = pidIn(lockFile)) named.emplace_back(*pid, lockFile);
    const auto endpointFile = MCPEndpointFile::url();
    if (const auto endpoint = MCPEndpointFile::read(endpointFile); endpoint && endpoint->pid)
        named.emplace_back(*endpoint->pid, endpointFile);
    for (const auto& [pid, file] : named) {
        if (std::any_of(copies.begin(), copies.end(), [pid = pid](const AppProcess& copy) { return copy.pid == pid; }))
            continue;
        if (!couldHaveWritten(processes, pid, file)) continue;
        // Its descriptors show the lock held (a copy that only found the
        // lock taken and ends holds none); when they can't be read, the
        // lock file naming it says so.
        const auto holds = processes.holdsLock(pid, lockFile);
        if (holds ? !*holds : file != lockFile) continue;
        const auto executable = processes.executablePath(pid);
        if (!executable) {
            // A program we may not read: the lock says it is the app.
            copies.push_back({pid, std::nullopt});
            continue;
        }
        const auto bundle = bundleOfProgram(programPath(*executable));
        if (bundleIdentifier(bundle) != bundleID) continue;
        copies.push_back({pid, bundle});
    }
    return copies;
}

std::optional<AppProcess> TargetApp::runningApp() const {
    const auto copies = runningCopies();
    if (!isExact) {
        if (copies.empty()) return std::nullopt;
        return copies.front();
    }
    const auto target = withoutTrailingSlash(resolvedLocation(url));
    for (const auto& copy : copies) {
        if (!copy.bundle) continue;
        if (withoutTrailingSlash(resolvedLocation(*copy.bundle)) == target) return copy;
    }
    return std::nullopt;
}

std::optional<std::pair<AppProcess, bool>> TargetApp::copyOnThisFolder() const {
    if (auto running = runningApp()) return std::make_pair(std::move(*running), false);
    const auto copies = runningCopies();
    if (copies.empty()) return std::nullopt;
    return std::make_pair(copies.front(), true);
}

std::optional<std::string> TargetApp::exchangeMismatch(std::int32_t pid) {
    const auto variables = ProcessList::machine().variables(pid);
    if (!variables) return std::nullopt;
    const auto given = variables->find("TOLVANE_CLI_DIR");
    const std::string chosen = given == variables->end() ? std::string() : given->second;
    // A copy on this data folder takes the same default folder as this tool;
    // a relative one is the copy's own folder's, which /proc doesn't give.
    const auto defaultFolder = paths::applicationSupport() / "Tolvane" / "cli";
    const fs::path theirs = chosen.empty() ? defaultFolder : fs::path(chosen);
    if (theirs.is_relative()) return std::nullopt;
    const auto ours = fs::absolute(CLIChannel::directory());
    const auto plain = [](const fs::path& folder) { return withoutTrailingSlash(folder.lexically_normal()); };
    std::error_code error;
    if (plain(theirs) == plain(ours) || fs::equivalent(theirs, ours, error)) return std::nullopt;
    const auto named = [](const std::string& value) {
        return value.empty() ? std::string("TOLVANE_CLI_DIR unset") : "TOLVANE_CLI_DIR=" + value;
    };
    const char* ourValue = std::getenv("TOLVANE_CLI_DIR");
    return "Tolvane (pid " + std::to_string(pid) + ") takes its requests from " + theirs.string() + " (" +
           named(chosen) + "), and this tolvane-cli leaves them in " + ours.string() + " (" +
           named(ourValue ? ourValue : "") +
           "). Run tolvane-cli with the TOLVANE_CLI_DIR Tolvane has, or quit Tolvane (tolvane-cli app quit) and "
           "open it with this one's.";
}

std::int32_t TargetApp::open(bool headless) const {
    std::vector<std::string> arguments;
    if (headless) arguments.emplace_back("--headless");
    // The machine-wide default port may be another job's or another user's
    // copy: without a port of the user's own, the system picks a free one
    // for this run, and the endpoint file names it.
    if (!AppPreferences(bundleID).integer("mcpPort")) arguments.insert(arguments.end(), {"-mcpPort", "0"});
    try {
        return static_cast<std::int32_t>(startDetached(executable, arguments));
    } catch (const std::system_error& error) {
        throw CLIFailure("Couldn't open Tolvane (" + url.string() + "): " + std::strerror(error.code().value()),
                         CLIExit::unavailable, "not_running");
    }
}

std::string installedAppVersion() {
    try {
        const auto target = TargetApp::resolve();
        const auto info = TargetApp::infoDictionary(target.url);
        if (!info) return "unknown";
        auto field = [&](const char* key) {
            const auto found = info->find(key);
            return found != info->end() && found->is_string() ? found->get<std::string>() : std::string("?");
        };
        return field("CFBundleShortVersionString") + " (" + field("CFBundleVersion") + ")";
    } catch (const CLIFailure&) {
        return "unknown";
    }
}

}  // namespace tolvane
