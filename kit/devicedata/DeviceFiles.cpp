/*
 * Carries out work on a device by sending JSON requests to the native bridge and waiting for their
 * answers. Tasks::run turns the runner's callbacks into one blocking call with a time-out and
 * cancellation; the methods below build a request, run it and read the reply, treating values of
 * the wrong shape as missing. Fetched icons and reports are cached in a folder for each device.
 * Logs are followed by a detached task that fills a shared capture, which must be stopped before
 * its lines are read as final.
 */
#include "devicedata/DeviceFiles.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devicedata/DeviceTaskRunner.h"
#include "devices/BridgeFailureText.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "foundation/DispatchQueue.h"
#include "foundation/FileNames.h"
#include "foundation/JsonMembers.h"
#include "foundation/Localization.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "foundation/Waiter.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane {

namespace fs = std::filesystem;

using nlohmann::json;

namespace {

// Time-outs of the device tasks, in seconds.
constexpr double crashListTimeout = 180;
constexpr double crashPullTimeout = 120;
constexpr double crashDeleteTimeout = 60;
constexpr double iconsTimeout = 300;
constexpr double vitalsTimeout = 15;
constexpr double listingTimeout = 60;
constexpr double transferTimeout = 3600;
// A real device's log is relayed in passes, for at most an hour.
constexpr int syslogPassSeconds = 600;
// A minute longer than the pass itself, so that a pass normally ends by its own limit and not by
// the time-out.
constexpr double syslogPassTimeout = 660;
constexpr auto syslogLongest = std::chrono::hours(1);

// The member when it is an array whose elements are all objects (all
// strings), else an empty array: a list of another shape counts as none.
const json& arrayOf(const json& object, const char* key, bool (json::*kind)() const noexcept) {
    // Static, because a reference to it is returned. Otherwise the reference leads into the given
    // object, which must outlive its use.
    static const json empty = json::array();
    const auto* value = jsonmember::find(object, key);
    if (!value || !value->is_array()) return empty;
    // One element of another kind discards the whole list; nothing is returned in part.
    for (const auto& element : *value)
        if (!(element.*kind)()) return empty;
    return *value;
}

std::vector<std::string> relayedLines(const json& object) {
    std::vector<std::string> lines;
    for (const auto& line : arrayOf(object, "lines", &json::is_string)) lines.push_back(line.get<std::string>());
    return lines;
}

// Used while another exception is on its way to the caller, so a removal that fails is ignored and
// the first error is the one seen.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// "AppDataInfo.plist" of a downloaded package, written atomically.
void writeContainerInfo(const fs::path& file, const std::string& bundleID, const DeviceRecord& device) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down keeps the remainder from being negative: 12.25 seconds become 12 whole seconds
    // and 250000000 nanoseconds.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    PlistDate created{seconds.count(), static_cast<std::uint32_t>(
                                           std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
    PlistDictionary info;
    info.set("Version", 1);
    info.set("CFBundleIdentifier", bundleID);
    info.set("CFBundleName", bundleID);
    info.set("CFBundleShortVersionString", "");
    info.set("DeviceIdentifier", device.udid.text());
    info.set("DeviceName", device.name);
    info.set("DeviceModel", device.productType.value_or(""));
    info.set("DeviceOSVersion", device.osVersion.value_or(""));
    info.set("DateCreated", created);
    // It names the device and its UDID: the user's alone, as the data is.
    writeFileReplacing(file, PropertyList(std::move(info)).xml(), 0600);
}

// No callback in gives an empty function out, which Tasks::run tests before calling. The callback
// is copied into the result, so the caller's reference needn't stay alive.
std::function<void(const json&)> forwardedProgress(const std::function<void(const TransferProgress&)>& progress) {
    if (!progress) return {};
    return [progress](const json& object) { progress(TransferProgress::fromJSON(object)); };
}

std::string errorText(const std::exception& error) { return displayDescription(error); }

}  // namespace

// The device tasks' runner and ids, shared with the log followers, which
// hold them weakly: a follower stops once the service is gone.
struct DeviceFiles::Tasks {
    explicit Tasks(DeviceTaskRunner r) : runner(std::move(r)) {}

    DeviceTaskRunner runner;
    // One sequence for all devices, because the runner's cancel is given nothing but the id.
    Protected<std::uint64_t> nextID{1};

    DeviceTaskResult run(const DeviceRecord& device, const json& request, double timeout,
                         std::function<void(const json&)> onProgress);
};

// Blocks until the task is done, has failed or has timed out, and throws in the last two cases.
// The request itself isn't changed; the transport is added to a copy.
DeviceTaskResult DeviceFiles::Tasks::run(const DeviceRecord& device, const json& request, double timeout,
                                         std::function<void(const json&)> onProgress) {
    auto payload = request;
    const auto transport = nativeTransport(device, preferredNativeTransport(*UserDefaults::standard()));
    payload["transport"] = static_cast<int>(transport);
    const auto text = payload.dump();
    // Reading and raising the number under one lock gives concurrent callers different ids: 1,
    // then 2, and so on.
    const auto id = nextID.write([](auto& next) { return next++; });
    const auto op = jsonmember::text(request, "op").value_or("request");
    // Copied, since the handler and the timer below may still run after this call has returned and
    // the device reference is gone.
    const auto name = device.name;

    // Every way of ending resolves this once: the task's last event, the
    // time-out, or a refusal before anything started.
    Waiter<DeviceTaskResult> finished;
    // The cancel function is copied out of the runner so that the delayed block below can use it
    // without keeping this object alive.
    const auto cancel = runner.cancel;
    auto cancellation = this_task::onCancel([cancel, id] { cancel(id); });
    // Checked after the callback is in place: a caller that was already cancelled leaves here,
    // before anything is started on the device.
    if (this_task::isCancelled()) throw CancellationError();
    DeviceTaskHandler handler = [finished, onProgress, name](const DeviceTaskEvent& event) {
        switch (event.kind) {
            case DeviceTaskEvent::Kind::progress:
                if (onProgress) onProgress(event.object);
                break;
            case DeviceTaskEvent::Kind::done:
                finished.resolve(DeviceTaskResult{event.object, event.data});
                break;
            case DeviceTaskEvent::Kind::failed:
                // A task that reports its own cancellation ends in the cancellation error; other
                // failures are turned into a message that names the device.
                finished.fail(event.saysCancelled()
                                  ? DeviceTaskEvent::cancellation()
                                  : std::make_exception_ptr(BridgeFailureText::errorForAgents(name, event.message)));
                break;
        }
    };
    // A refused start means no event will come, so waiting would last for ever; the error is
    // thrown at once, before the timer is set.
    if (!runner.start(device.udid.text(), id, text, std::move(handler)))
        throw TolvaneError::localized(LocalizedString("Couldn't reach %@", {name}));
    // Not withdrawn when the task ends first: it then asks to cancel an id
    // that runs no more, and the result stands. The caller is told of the
    // time-out before the task is asked to stop, so the task's "cancelled"
    // answer can't come first and read as the caller's own cancellation.
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::clamp(timeout, 0.0, 86400.0)));
    DispatchQueue::global().asyncAfter(delay, [cancel, id, finished, op, name] {
        finished.fail(
            std::make_exception_ptr(TolvaneError::localized(LocalizedString("%@ timed out on %@", {op, name}))));
        cancel(id);
    });
    auto result = finished.waitThroughCancellation();
    // The task is over, so a later cancellation of the caller must no longer ask to stop its id.
    cancellation.reset();
    return result;
}

DeviceFiles::DeviceFiles(std::optional<std::filesystem::path> cache) : DeviceFiles(std::move(cache), DeviceTaskRunner::live()) {}

// Without a cache folder of the caller's choice, a "DeviceFiles" folder in the program's own
// caches is used.
DeviceFiles::DeviceFiles(std::optional<std::filesystem::path> cache, DeviceTaskRunner runner)
    : tasks_(std::make_shared<Tasks>(std::move(runner))),
      cache_(cache ? std::move(*cache) : paths::tolvaneCaches() / "DeviceFiles") {}

DeviceFiles::~DeviceFiles() = default;

const DeviceTaskRunner& DeviceFiles::taskRunner() const {
    return tasks_->runner;
}

// Takes from the same sequence as Tasks::run, so that tasks started elsewhere with this id don't
// clash with those started here.
std::uint64_t DeviceFiles::takeTaskID() {
    return tasks_->nextID.write([](auto& next) { return next++; });
}

// The returned function owns a share of the tasks' state. It still works after this service is
// gone, but as long as it exists the log followers' weak reference stays valid too.
std::function<std::uint64_t()> DeviceFiles::taskIDs() const {
    return [tasks = tasks_] { return tasks->nextID.write([](auto& next) { return next++; }); };
}

DeviceTaskResult DeviceFiles::runTask(const DeviceRecord& device, const json& request, double timeout,
                                      std::function<void(const json&)> onProgress) {
    return tasks_->run(device, request, timeout, std::move(onProgress));
}

// An emulator's serial comes first, then that of the phone's active link, and either counts only
// while the device is connected. Otherwise this throws: an Android phone gets the reason it isn't
// ready, anything else is told to be started first.
std::string DeviceFiles::adbSerial(const DeviceRecord& device) {
    std::optional<std::string> serial;
    if (device.emulator && device.emulator->serial)
        serial = device.emulator->serial;
    else if (device.androidPhone)
        if (const auto link = device.androidPhone->activeLink()) serial = link->serial;
    if (serial && device.isConnected()) return *serial;
    if (device.isAndroidPhone()) throw TolvaneError(notReadyMessage(device), ToolErrorCode::deviceNotReady, false);
    throw TolvaneError::localized(LocalizedString("Start %@ first.", {device.name}));
}

// No known issue is read as a connection still being made; otherwise the message joins the issue's
// label and its hint.
std::string DeviceFiles::notReadyMessage(const DeviceRecord& device) {
    const auto issue = device.issue(false);
    if (!issue) return device.name + " is still connecting. Try again in a moment.";
    return device.name + " isn't ready (" + issue->label(device).english + "): " + issue->hint(device).english;
}

const AgentText& DeviceFiles::androidContainersUnsupported() {
    static const AgentText text(LocalizedString(
        "App data containers are an iOS feature here; on Android use Android Studio's Device Explorer "
        "(data/data/<package>) for a debuggable app."));
    return text;
}

fs::path DeviceFiles::deviceCache(const DeviceRecord& device) const {
    // The UDID is what the device says it is (an Android phone's serial,
    // usbmuxd's SerialNumber): encoded unless it is a plain name.
    return cache_ / fileNames::encoded(device.udid.text());
}

DeviceVitals DeviceFiles::vitals(const DeviceRecord& device) {
    return DeviceVitals(runTask(device, {{"op", "vitals"}}, vitalsTimeout).json);
}

// The result holds only the apps an icon file was found or fetched for; callers must expect some
// ids to be missing.
std::map<std::string, fs::path> DeviceFiles::icons(const std::vector<std::string>& bundleIDs,
                                                   const DeviceRecord& device) {
    const auto folder = deviceCache(device) / "Icons";
    std::map<std::string, fs::path> found;
    std::vector<std::string> missing;
    for (const auto& bundleID : bundleIDs) {
        const auto file = folder / iconFileName(bundleID);
        std::error_code error;
        // An error while looking counts as a missing file, so the icon is fetched again.
        if (fs::exists(file, error))
            found[bundleID] = file;
        else
            missing.push_back(bundleID);
    }
    // Android apps' icons are never fetched: only files already there count.
    if (missing.empty() || device.isAndroid()) return found;
    // The first of the device's data in the cache, often: its folder is the
    // user's alone, as all of it is.
    makeOwnerOnlyFolders(folder, cache_);
    for (auto& [bundleID, file] : fetchIcons(missing, device, folder)) found[bundleID] = std::move(file);
    return found;
}

// Bytes outside the listed set become "_", so "com.example/my app" gives "com.example_my_app.png".
// With the slash gone the name can't lead into another folder, and a letter of two UTF-8 bytes
// becomes two underscores.
std::string DeviceFiles::iconFileName(std::string_view bundleID) {
    std::string name;
    for (char c : bundleID) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        name += safe ? c : '_';
    }
    return name + ".png";
}

std::map<std::string, fs::path> DeviceFiles::fetchIcons(const std::vector<std::string>& bundleIDs,
                                                        const DeviceRecord& device, const fs::path& folder) {
    const auto answer =
        runTask(device, {{"op", "app_icons"}, {"bundle_ids", bundleIDs}, {"directory", folder.string()}}, iconsTimeout);
    std::map<std::string, fs::path> written;
    // The reference may lead into the answer, which therefore has to stay in scope through both
    // loops.
    const auto& icons = jsonmember::object(answer.json, "icons");
    // A map with any value that isn't a path counts as none.
    for (const auto& [bundleID, file] : icons.items())
        if (!file.is_string()) return {};
    // Only files written into the folder count: the answer names no other.
    const auto inside = folder.lexically_normal();
    for (const auto& [bundleID, file] : icons.items()) {
        // Normalising resolves ".." pieces by text alone: with the folder "/c/Icons",
        // "/c/Icons/../x.png" becomes "/c/x.png" and is dropped. The folder must come without a
        // slash at its end, as parent_path() gives none and the two would never be equal.
        const auto path = fs::path(file.get<std::string>()).lexically_normal();
        if (path.parent_path() == inside && !path.filename().empty()) written[bundleID] = path;
    }
    return written;
}

// Headers are remembered by path for each device. The paths already known are sent along, and a
// report listed again takes its header from memory, whatever the answer says about it.
std::vector<DeviceReport> DeviceFiles::reports(const DeviceRecord& device, bool flush) {
    // Copied under the lock, so that the lock isn't held during a task that may take minutes.
    const auto known = headers_.read([&](const auto& all) {
        const auto found = all.find(device.udid.text());
        return found == all.end() ? std::map<std::string, std::optional<DeviceReport::Header>>{} : found->second;
    });
    auto knownPaths = json::array();
    for (const auto& entry : known) knownPaths.push_back(entry.first);
    const auto answer = runTask(
        device, {{"op", "crash_list"}, {"flush", flush}, {"headers", true}, {"known", std::move(knownPaths)}},
        crashListTimeout);
    std::vector<DeviceReport> listed;
    std::map<std::string, std::optional<DeviceReport::Header>> headers;
    for (const auto& entry : arrayOf(answer.json, "reports", &json::is_object)) {
        auto path = jsonmember::text(entry, "path");
        auto name = jsonmember::text(entry, "name");
        // Without a path a report couldn't be fetched or deleted later, and without a name it
        // couldn't be shown, so both are required.
        if (!path || !name) continue;
        DeviceReport report;
        report.path = std::move(*path);
        report.name = std::move(*name);
        report.size = jsonmember::whole(entry, "size").value_or(0);
        // Undated reports are dated 1970 and sort after every dated one.
        report.modified = dateMember(entry, "modified").value_or(std::chrono::system_clock::time_point{});
        // A remembered "no header" counts as well: such a report stays without one instead of
        // being read from the answer.
        if (const auto cached = known.find(report.path); cached != known.end())
            report.header = cached->second;
        else if (const auto* header = jsonmember::find(entry, "header"); header && header->is_object())
            report.header = DeviceReport::Header::fromJSON(*header);
        // The new map is built from this listing alone, so reports gone from the device drop out
        // of memory too.
        headers[report.path] = report.header;
        listed.push_back(std::move(report));
    }
    // Newest first; being stable, the sort leaves reports of the same date in the device's order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const DeviceReport& a, const DeviceReport& b) { return a.modified > b.modified; });
    headers_.write([&](auto& all) { all[device.udid.text()] = std::move(headers); });
    return listed;
}

std::vector<std::uint8_t> DeviceFiles::contents(const DeviceReport& report, const DeviceRecord& device) {
    return runTask(device, {{"op", "crash_pull"}, {"path", report.path}}, crashPullTimeout).data;
}

// An empty list sends nothing at all.
void DeviceFiles::deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device) {
    if (reports.empty()) return;
    auto paths = json::array();
    for (const auto& report : reports) paths.push_back(report.path);
    runTask(device, {{"op", "crash_delete"}, {"paths", std::move(paths)}}, crashDeleteTimeout);
}

// A path of several pieces is joined with blanks, so "/Retired/Demo.ips" becomes "Retired
// Demo.ips" and reports of the same name in different folders stay apart. A path of one piece or
// none gives way to the report's name.
std::string DeviceFiles::localReportName(const DeviceReport& report) {
    auto pieces = text::nonEmptyPieces(report.path, '/');
    // The device names the report: a name is cut at its slashes as a path
    // is, so that it stays one name in the Reports folder.
    if (pieces.size() <= 1) pieces = text::nonEmptyPieces(report.name, '/');
    std::string joined;
    for (const auto piece : pieces) joined += (joined.empty() ? "" : " ") + std::string(piece);
    // What is left may still not be a file name of its own.
    if (joined.empty() || joined == "." || joined == ".." || joined.find('\0') != std::string::npos)
        return fileNames::encoded(joined);
    return joined;
}

// Returns the local copy, fetching it only when needed. The file is written before its date is
// set, because writing would change the date again.
fs::path DeviceFiles::download(const DeviceReport& report, const DeviceRecord& device) {
    const auto target = deviceCache(device) / "Reports" / localReportName(report);
    std::error_code error;
    const auto size = fs::file_size(target, error);
    // A copy counts as current when its size equals the listed one. An empty file never does, so a
    // report listed with size 0 is fetched each time.
    if (!error && size > 0 && static_cast<std::int64_t>(size) == report.size) return target;
    const auto bytes = contents(report, device);
    // What a device reports is its owner's alone, as pairing records are.
    makeOwnerOnlyFolders(target.parent_path(), cache_);
    writeOwnerOnlyFile(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The copy carries the report's date; a date that can't be set is no failure.
    if (report.modified != DeviceReport::distantPast)
        fs::last_write_time(target, std::chrono::file_clock::from_sys(report.modified), error);
    return target;
}

// The time is shown in this computer's time zone. Rounding down puts a moment half a second before
// 1970 into the second before it, not into second 0.
std::string DeviceFiles::localTimestamp(std::chrono::system_clock::time_point date) {
    const std::time_t whole = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads don't share a buffer as they would
    // with localtime.
    localtime_r(&whole, &local);
    // The struct counts years from 1900 and months from 0: 125 and 0 print as 2025-01.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// Gives names such as "com.example.app 2025-01-05 14:03.07.042.xcappdata", with a colon after the
// hour and dots from the minutes on. The milliseconds are what sets two downloads within one
// second apart.
std::string DeviceFiles::containerName(const std::string& bundleID, std::chrono::system_clock::time_point date) {
    const auto since = date.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm local{};
    localtime_r(&whole, &local);
    return fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}.{:02}.{:03}.xcappdata", bundleID, local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

// The package is put together under a temporary name and renamed at the end, so a download that
// fails or is cancelled leaves an older package as it was.
void DeviceFiles::downloadContainer(const std::string& bundleID, const DeviceRecord& device, const fs::path& package,
                                    const std::function<void(const TransferProgress&)>& progress) {
    makeOwnerOnlyFolders(package.parent_path(), cache_);
    // Beside the target, hence normally on the same file system, which the rename at the end
    // needs.
    const auto staging = stagingBeside(package, ".xcappdata");
    // Refused before the try block: no staging folder exists yet, so there is nothing to remove.
    if (device.isAndroid()) throw TolvaneError(androidContainersUnsupported());
    try {
        makeOwnerOnlyFolders(staging / "AppData");
        copyContainer(bundleID, device, staging / "AppData", progress);
        writeContainerInfo(staging / "AppDataInfo.plist", bundleID, device);
        // The old package goes only once the new one is complete.
        if (fs::exists(fs::symlink_status(package))) fs::remove_all(package);
        // A rename can't replace a folder that has contents, which is why the old package had to
        // be removed first.
        fs::rename(staging, package);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

fs::path DeviceFiles::downloadContainerInto(const std::string& bundleID, const DeviceRecord& device,
                                            const fs::path& folder,
                                            const std::function<void(const TransferProgress&)>& progress) {
    const auto package = folder / containerName(bundleID, std::chrono::system_clock::now());
    downloadContainer(bundleID, device, package, progress);
    return package;
}

// The bridge writes into the destination folder itself; this call returns when it reports the end.
void DeviceFiles::copyContainer(const std::string& bundleID, const DeviceRecord& device, const fs::path& appData,
                                const std::function<void(const TransferProgress&)>& progress) {
    runTask(device, {{"op", "container_download"}, {"bundle_id", bundleID}, {"destination", appData.string()}},
            transferTimeout, forwardedProgress(progress));
}

fs::path DeviceFiles::containerSource(const fs::path& source) {
    auto named = source.lexically_normal();
    // A path ending in a slash has an empty file name: "Demo.xcappdata/" is taken back to
    // "Demo.xcappdata", so that the extension test and the messages see the real name.
    if (named.filename().empty()) named = named.parent_path();
    const auto name = named.filename().string();
    std::error_code error;
    if (!fs::is_directory(source, error))
        throw TolvaneError::localized(LocalizedString("%@ is not a folder or .xcappdata package", {name}));
    // A package must hold an "AppData" folder; what lies inside that folder isn't looked at here.
    if (named.extension() == ".xcappdata") {
        if (!fs::is_directory(source / "AppData", error))
            throw TolvaneError::localized(LocalizedString("%@ has no AppData folder", {name}));
        return source / "AppData";
    }
    // A folder without the extension may be an unpacked package or the data itself. For the
    // latter, one of the three usual items is enough.
    if (fs::is_directory(source / "AppData", error)) return source / "AppData";
    for (const auto* item : {"Documents", "Library", "tmp"})
        if (fs::exists(source / item, error)) return source;
    throw TolvaneError::localized(LocalizedString("%@ has no Documents, Library or tmp folder", {name}));
}

void DeviceFiles::replaceContainer(const std::string& bundleID, const DeviceRecord& device, const fs::path& source,
                                   const std::function<void(const TransferProgress&)>& progress) {
    if (device.isAndroid()) throw TolvaneError(androidContainersUnsupported());
    // The source is checked before the request is sent, so a wrong folder is refused while the
    // app's data is still untouched.
    putContainer(bundleID, device, containerSource(source), progress);
}

void DeviceFiles::putContainer(const std::string& bundleID, const DeviceRecord& device, const fs::path& content,
                               const std::function<void(const TransferProgress&)>& progress) {
    runTask(device, {{"op", "container_replace"}, {"bundle_id", bundleID}, {"source", content.string()}},
            transferTimeout, forwardedProgress(progress));
}

// Checks the path and prepares the destination's folder in one step. "/Documents/./log.txt" comes
// back as "Documents/log.txt"; an empty result means the container's root, which is no file.
std::string DeviceFiles::fileToDownload(const std::string& path, const fs::path& destination) {
    auto clean = AppFilePath::clean(path);
    if (clean.empty())
        throw TolvaneError("Give the file's path in the container, such as Documents/log.txt",
                           ToolErrorCode::invalidArguments, false);
    makeOwnerOnlyFolders(destination.parent_path());
    return clean;
}

// Names a hidden entry in the target's own folder. The random part keeps concurrent downloads of
// the same target apart; nothing is created here.
fs::path DeviceFiles::stagingBeside(const fs::path& target, const std::string& suffix) {
    return target.parent_path() / ("." + Uuid::random().string() + suffix);
}

// The counterpart of fileToDownload for the other direction; it only checks the path and makes no
// folder.
std::string DeviceFiles::fileToUpload(const std::string& path) {
    auto clean = AppFilePath::clean(path);
    if (clean.empty())
        throw TolvaneError("Give where the file goes in the container, such as Documents/fixture.json",
                           ToolErrorCode::invalidArguments, false);
    return clean;
}

std::vector<AppFileEntry> DeviceFiles::appFiles(const std::string& bundleID, const std::string& path,
                                                const DeviceRecord& device) {
    const auto clean = AppFilePath::clean(path);
    const auto answer =
        runTask(device, {{"op", "container_list"}, {"bundle_id", bundleID}, {"path", "/" + clean}}, listingTimeout);
    std::vector<AppFileEntry> entries;
    // A list of the wrong shape shows as an empty folder, while an entry without a name drops out
    // alone.
    for (const auto& entry : arrayOf(answer.json, "entries", &json::is_object))
        if (auto read = AppFileEntry::ofBridgeEntry(entry)) entries.push_back(std::move(*read));
    AppFileEntry::sortForListing(entries);
    return entries;
}

std::int64_t DeviceFiles::downloadAppFile(const std::string& bundleID, const std::string& path,
                                          const DeviceRecord& device, const fs::path& destination) {
    const auto clean = fileToDownload(path, destination);
    // The bridge writes the destination itself: a file there is never
    // written over, as on every other kind of device.
    std::error_code error;
    // The link itself is looked at, not what it points to, so even a link leading nowhere counts
    // as something in the way.
    if (fs::exists(fs::symlink_status(destination, error)))
        throw fs::filesystem_error("can't download over an existing file", destination,
                                   std::make_error_code(std::errc::file_exists));
    const auto answer = runTask(device,
                                {{"op", "container_pull"},
                                 {"bundle_id", bundleID},
                                 {"path", "/" + clean},
                                 {"destination", destination.string()}},
                                transferTimeout);
    // A reply without a byte count still means success, and 0 is returned for it.
    return jsonmember::whole(answer.json, "bytes").value_or(0);
}

std::int64_t DeviceFiles::uploadAppFile(const fs::path& source, const std::string& bundleID, const std::string& path,
                                        const DeviceRecord& device) {
    const auto clean = fileToUpload(path);
    std::error_code error;
    const auto sourceSize = fs::file_size(source, error);
    // Used only if the reply doesn't say how many bytes were written. A source whose size can't be
    // read counts as 0 here, and the upload is still tried, so that the task reports the real
    // trouble.
    const std::int64_t size = error ? 0 : static_cast<std::int64_t>(sourceSize);
    const auto answer = runTask(
        device, {{"op", "container_push"}, {"bundle_id", bundleID}, {"source", source.string()}, {"path", "/" + clean}},
        transferTimeout);
    return jsonmember::whole(answer.json, "bytes").value_or(size);
}

// Starts following the log and waits up to about a second for a first sign. The caller owns the
// returned capture and has to stop it, or keep it where it will be stopped later.
std::shared_ptr<DeviceLogCapture> DeviceFiles::beginLogCapture(const DeviceRecord& device,
                                                               const DeviceLogRequest& request) {
    auto capture = std::make_shared<DeviceLogCapture>(request);
    auto receiving = std::make_shared<Protected<bool>>(false);
    // Weak, so that the detached task doesn't keep the service's state alive for the length of a
    // log.
    std::weak_ptr<Tasks> tasks = tasks_;
    capture->stream.set(Task<>::detached(
        [tasks, capture, device, receiving] { followSyslog(tasks, capture, device, receiving); }, "tolvane.syslog"));
    try {
        // A relay that fails at once fails the capture; one that stays
        // silent for the first second still gets one.
        for (int step = 0; step < 10; ++step) {
            this_task::sleep(std::chrono::milliseconds(100));
            // The failure is looked at before the receiving flag, so a relay that sent something
            // and then failed within the same step still throws.
            if (const auto failure = capture->failure.get()) {
                // A device that isn't there says so in its own sentence.
                if (BridgeFailureText::tellsNotReady(device.name, *failure))
                    throw TolvaneError(*failure, ToolErrorCode::deviceNotReady, false);
                throw TolvaneError::localized(LocalizedString("Couldn't read %@'s log: %@", {device.name, *failure}));
            }
            // The first progress event ends the wait early, even if it carried no lines.
            if (receiving->get()) break;
        }
    } catch (...) {
        // Also reached when the sleep is cancelled. Without this the detached task would go on
        // following a log nobody can read.
        capture->stopFollowing();
        throw;
    }
    return capture;
}

// Runs one pass after another until it is stopped, the service goes away, the hour is over or a
// pass fails. A failure isn't retried; it is left in the capture for whoever reads it.
void DeviceFiles::followSyslog(const std::weak_ptr<Tasks>& tasks, const std::shared_ptr<DeviceLogCapture>& capture,
                               const DeviceRecord& device, const std::shared_ptr<Protected<bool>>& receiving) {
    while (!this_task::isCancelled()) {
        // Locked anew for each pass and held until it ends: the tasks' state can't vanish in the
        // middle of a run, and between passes the service is free to go.
        const auto state = tasks.lock();
        if (!state) break;
        // A pass that began within the hour may run past it.
        if (Clock::shared()->monotonic() - capture->begun >= syslogLongest) break;
        try {
            const auto result =
                state->run(device, {{"op", "syslog"}, {"seconds", syslogPassSeconds}}, syslogPassTimeout,
                           [capture, receiving](const json& progress) {
                               receiving->set(true);
                               capture->append(relayedLines(progress));
                           });
            // The final answer may carry lines as well, which are added after those from the
            // progress events.
            capture->append(relayedLines(result.json));
        } catch (const std::exception& error) {
            // Once the follower has been stopped an error is its expected end, so it isn't
            // recorded as a failure.
            if (!this_task::isCancelled()) capture->failure.set(errorText(error));
            break;
        }
    }
}

std::optional<std::chrono::system_clock::time_point> DeviceFiles::startLog(const DeviceRecord& device,
                                                                           const DeviceLogRequest& request) {
    // The new capture has to start before the old one is touched: if it throws, the device's
    // earlier capture stays in place and goes on.
    auto capture = beginLogCapture(device, request);
    std::shared_ptr<DeviceLogCapture> replaced;
    logCaptures_.write([&](auto& captures) {
        auto& slot = captures[device.udid.text()];
        // Only the exchange happens under the lock; the old capture is stopped after it, so other
        // callers don't wait for that.
        replaced = std::exchange(slot, std::move(capture));
    });
    if (!replaced) return std::nullopt;
    replaced->stopFollowing();
    // Tells the caller when the replaced capture began; none means that the device had no capture.
    return replaced->started;
}

// The filter isn't used here; readCapturedLog applies it to the lines returned.
std::vector<DeviceLogLine> DeviceFiles::capturedLines(const DeviceLogCapture& capture, const DeviceRecord& device,
                                                      const DeviceLogFilter&) {
    // Stopped before the lines are copied, so that the copy is the capture's final state. Lines
    // that don't parse are left out.
    capture.stopFollowing();
    const auto relayed = capture.lines.get();
    std::vector<DeviceLogLine> lines;
    lines.reserve(relayed.size());
    for (const auto& line : relayed)
        if (auto parsed = DeviceLogLine::parseSyslog(line, device.name)) lines.push_back(std::move(*parsed));
    return lines;
}

// Hands the capture over to the caller, so a second call for the same device gives null until a
// new one is started. It isn't stopped here.
std::shared_ptr<DeviceLogCapture> DeviceFiles::takeLogCapture(const std::string& udid) {
    return logCaptures_.write([&](auto& captures) -> std::shared_ptr<DeviceLogCapture> {
        auto found = captures.find(udid);
        if (found == captures.end()) return nullptr;
        // Moved out before the erase, which destroys the entry it was held in.
        auto capture = std::move(found->second);
        captures.erase(found);
        return capture;
    });
}

// Uses a capture of its own that is never entered in logCaptures_, so one started with startLog
// keeps running beside it.
DeviceLogResult DeviceFiles::readLog(const DeviceRecord& device, double seconds, const DeviceLogFilter& filter,
                                     std::int64_t limit) {
    const auto capture = beginLogCapture(device, DeviceLogRequest{});
    try {
        // The upper bound keeps the cast in range: 9.0e9 seconds are 9.0e18 nanoseconds, just
        // below the 64-bit limit of about 9.22e18. A negative time counts as 0.
        Clock::shared()->sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(std::clamp(seconds, 0.0, 9.0e9))));
    } catch (...) {
        // An interrupted sleep must not leave the follower running, as nothing else refers to this
        // capture.
        capture->stopFollowing();
        throw;
    }
    return readCapturedLog(*capture, device, filter, limit);
}

DeviceLogResult DeviceFiles::readCapturedLog(const DeviceLogCapture& capture, const DeviceRecord& device,
                                             const DeviceLogFilter& filter, std::int64_t limit) {
    // Taken before capturedLines stops the capture, so that the time spent stopping and parsing
    // isn't counted.
    const std::chrono::duration<double> span = Clock::shared()->monotonic() - capture.begun;
    auto result = filteredLog(capturedLines(capture, device, filter), filter, limit);
    result.seconds = span.count();
    // A relay that broke off after it had begun doesn't throw here: the lines received so far are
    // returned along with the reason.
    result.stoppedEarly = capture.failure.get();
    return result;
}

}  // namespace tolvane
