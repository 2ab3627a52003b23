/*
 * Turns a process name and a text, both optional, into a log filter and a phrase that says what
 * was filtered. A given name grows into a set: the name as typed, its last dotted part, then
 * whatever the matching installed app and its running processes add. The app list is asked for
 * first because the process lookup needs the app's path. When either question fails the set just
 * stays smaller, but a cancellation goes on to the caller.
 */
#include "apptools/DeviceLogFilters.h"

#include <exception>
#include <filesystem>
#include <set>

#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "protocols/plist/PropertyList.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace fs = std::filesystem;

namespace {

// Reads the bundle from this computer's disk, so the caller asks for it only with a simulator's
// app. A missing file, a malformed list or an absent key all give nullopt.
std::optional<std::string> logFilterExecutable(const fs::path& app) {
    const auto bytes = paths::readContents(app / "Info.plist");
    if (!bytes) return std::nullopt;
    try {
        const auto list = PropertyList::read(*bytes);
        if (const auto* info = list.dictionary())
            if (const auto* name = info->find("CFBundleExecutable"); name && name->string()) return *name->string();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

DeviceLogFilterChoice deviceLogFilter(const std::optional<std::string>& process,
                                      const std::optional<std::string>& contains, const DeviceRecord& device,
                                      const std::shared_ptr<DeviceEngine>& engine) {
    const bool hasText = contains && !contains->empty();
    const auto withText = hasText ? ", lines with \"" + *contains + "\"" : std::string();
    const auto name = text::trimmedBlanks(process.value_or(""));
    if (name.empty()) {
        DeviceLogFilterChoice choice{DeviceLogFilter({}, {}, {}, contains), std::nullopt};
        if (hasText) choice.description = "lines with \"" + *contains + "\"";
        return choice;
    }
    std::set<std::string> names{name};
    std::set<std::int64_t> pids;
    // A dotted name without blanks may be an identifier whose last part is the process name:
    // "com.example.Notes" adds "Notes". Empty parts are skipped, so "com.example." adds "example".
    if (name.find('.') != std::string::npos && name.find(' ') == std::string::npos) {
        std::string last;
        std::size_t start = 0;
        while (start <= name.size()) {
            auto end = name.find('.', start);
            if (end == std::string::npos) end = name.size();
            if (end > start) last = name.substr(start, end - start);
            start = end + 1;
        }
        if (!last.empty()) names.insert(last);
    }
    std::vector<DeviceCtl::AppInfo> installed;
    if (engine) {
        try {
            installed = engine->listApps();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    // An exact identifier, whatever its case, wins over the looser search by name.
    std::optional<DeviceCtl::AppInfo> app;
    for (const auto& candidate : installed)
        if (text::equalsCaseInsensitive(candidate.bundleID, name)) {
            app = candidate;
            break;
        }
    if (!app) {
        const auto named = DeviceName::apps(name, installed);
        if (!named.empty()) app = named.front();
    }
    if (app) {
        names.insert(app->bundleID);
        if (app->path && !app->path->empty()) {
            // With a trailing slash filename() is empty, so the parent gives the stem:
            // "/x/Notes.app/" and "/x/Notes.app" both add "Notes".
            const fs::path bundle(*app->path);
            names.insert(bundle.filename().stem().string().empty() ? bundle.parent_path().stem().string()
                                                                   : bundle.filename().stem().string());
            if (device.isSimulator())
                if (auto executable = logFilterExecutable(bundle)) names.insert(*executable);
        }
    }
    // Processes whose executable lies in the app's folder count too, such as helpers named
    // differently from the app.
    if (!device.isAndroid() && !device.isSimulator() && engine && app && app->path && !app->path->empty()) {
        try {
            const auto folder = fs::path(*app->path).lexically_normal().string();
            for (const auto& running : engine->processes())
                if (running.path && (running.path->starts_with(folder + "/"))) {
                    names.insert(running.name);
                    pids.insert(running.pid);
                }
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    DeviceLogFilterChoice choice{DeviceLogFilter(names, pids, {}, contains), std::nullopt};
    choice.description = (app ? app->name + " (" + app->bundleID + ")" : name) + withText;
    return choice;
}

}  // namespace tolvane::TolvaneTools
