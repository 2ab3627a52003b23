/*
 * Turns the text of a simulator's launchctl job list into user apps, and judges a single process
 * by the path of its program. A line passes field splitting, the pid and label checks, the path
 * lookup and the bundle's Info.plist before it becomes an App; the finished list is then put in
 * start order. frontApp() takes a path that its caller has looked up, and reads the bundle through
 * the same helpers as parse(). Nothing is kept between calls.
 */
#include "viewcapture/SimulatorApps.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>

#include "foundation/Localization.h"
#include "foundation/Paths.h"
#include "platform/ProcessList.h"
#include "simulator/Simctl.h"

namespace tolvane::SimulatorApps {

namespace {

// Neighbouring separators give an empty field, so a column keeps its position: "a\t\tb" yields
// "a", "" and "b", and an empty text yields one empty field. The fields are views into `text`,
// which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// The whole field must be a number: "412" gives 412, while "-", "12a" and a value too large for 64
// bits give none. "-5" is accepted, so callers check the sign themselves.
std::optional<std::int64_t> decimal(std::string_view field) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// The answer points into `info` and is good only while that list lives. It is null for a list that
// isn't a dictionary, a missing key or a value that isn't text.
const std::string* textOf(const PropertyList& info, std::string_view key) {
    const auto* dictionary = info.dictionary();
    const auto* value = dictionary ? dictionary->find(key) : nullptr;
    return value ? value->string() : nullptr;
}

// Seconds since 1970 when the process started; 0 when it can't be read.
double startSeconds(std::int64_t pid, const ProcessList& processes) {
    // Checked before the narrowing cast, which could otherwise turn a large number into the pid of
    // another process.
    if (pid < 1 || pid > std::numeric_limits<std::int32_t>::max()) return 0;
    auto micros = processes.startTime(static_cast<std::int32_t>(pid));
    return micros ? static_cast<double>(*micros) / 1'000'000 : 0;
}

AgentText note(const char* text) { return AgentText(LocalizedString(text)); }

}  // namespace

std::vector<App> running(const std::string& udid) {
    auto output = Simctl::run({"spawn", udid, "launchctl", "list"}, 15);
    return parse(output.stdoutText());
}

std::vector<App> parse(std::string_view jobList, const ProcessList& processes) {
    std::vector<App> apps;
    for (auto line : splitKeepingEmpty(jobList, '\n')) {
        if (line.empty()) continue;
        auto fields = splitKeepingEmpty(line, '\t');
        // The columns are pid, last exit status and label. The heading line has three fields too
        // and drops out at decimal(), as does a job without a process, whose pid column is "-".
        if (fields.size() < 3 || fields[0].empty()) continue;
        auto pid = decimal(fields[0]);
        if (!pid || *pid < 1) continue;
        constexpr std::string_view prefix = "UIKitApplication:";
        if (!fields[2].starts_with(prefix)) continue;
        auto rest = fields[2].substr(prefix.size());
        // Cuts the suffix after the bundle id: "UIKitApplication:com.example.demo[1a2b]" becomes
        // "com.example.demo". Without a bracket find() gives npos and the whole rest is kept.
        std::string bundleID(rest.substr(0, rest.find('[')));

        auto path = executablePath(*pid, processes);
        // A process that ended after the list was made has no path any more and is dropped like a
        // program outside the folder.
        if (!path || path->find(userAppsFolder) == std::string::npos) continue;
        std::optional<std::string> name;
        if (auto info = infoPlist(*path)) name = displayName(*info);
        apps.push_back({*pid, bundleID, name ? *name : bundleID});
    }

    // Start times are read once, before sorting. Were they read in the comparison, a process
    // ending midway could change its answer and break the ordering that the sort relies on.
    std::map<std::int64_t, double> started;
    for (const auto& app : apps) started.emplace(app.pid, 0).first->second = startSeconds(app.pid, processes);
    std::stable_sort(apps.begin(), apps.end(), [&](const App& a, const App& b) {
        auto ta = started[a.pid], tb = started[b.pid];
        // Equal times, such as two unreadable ones at 0, go by the higher pid: pids 200 and 310
        // started at 50.0 and pid 150 at 0 come out as 310, 200, 150.
        if (ta != tb) return ta > tb;
        return a.pid > b.pid;
    });
    return apps;
}

std::optional<std::string> executablePath(std::int64_t pid, const ProcessList& processes) {
    if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto path = processes.executablePath(static_cast<std::int32_t>(pid));
    if (!path || path->empty()) return std::nullopt;
    return path->substr(0, path->find('\0'));
}

// Climbs from the program to the nearest ".app" folder, so "/x/Demo.app/PlugIns/W.appex/W" ends at
// "/x/Demo.app". The component count stops the climb at "/", whose parent is itself and would keep
// the loop running.
std::optional<PropertyList> infoPlist(const std::string& executablePath) {
    std::filesystem::path bundle(executablePath);
    auto components = [](const std::filesystem::path& path) {
        return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
    };
    while (components(bundle) >= 2 && bundle.extension() != ".app") bundle = bundle.parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    auto contents = paths::readContents(bundle / "Info.plist");
    if (!contents) return std::nullopt;
    try {
        auto list = PropertyList::read(*contents);
        if (!list.dictionary()) return std::nullopt;
        return list;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> displayName(const PropertyList& info) {
    if (const auto* name = textOf(info, "CFBundleDisplayName")) return *name;
    if (const auto* name = textOf(info, "CFBundleName")) return *name;
    return std::nullopt;
}

std::variant<App, AgentText> frontApp(std::int64_t pid, const std::optional<std::string>& name,
                                      const std::optional<std::string>& executablePath) {
    if (!executablePath) return note("Couldn't tell which app this is, so only accessibility elements show.");
    // A path in this folder makes the process an App even when its Info.plist can't be read. The
    // bundle id is then empty, and the name comes from `name` or, failing that, is empty as well.
    if (executablePath->find(userAppsFolder) != std::string::npos) {
        auto info = infoPlist(*executablePath);
        const std::string* bundleID = info ? textOf(*info, "CFBundleIdentifier") : nullptr;
        App app{pid, bundleID ? *bundleID : std::string(), {}};
        if (auto shown = info ? displayName(*info) : std::nullopt)
            app.name = *shown;
        else if (name && !name->empty())
            app.name = *name;
        else
            app.name = app.bundleID;
        return app;
    }
    if (std::filesystem::path(*executablePath).filename() == "SpringBoard")
        return note("The Home Screen can't be debugged, so only accessibility elements show.");
    return note("Apple's apps can't be debugged, so only accessibility elements show.");
}

}  // namespace tolvane::SimulatorApps
