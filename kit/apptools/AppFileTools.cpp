// download_app_container and app_files: an app's data container, moved
// between a device and this computer. Paths on both sides are worked out and
// checked, and the gate asked, before anything reaches the device or a file
// here is written.
#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "apptools/DataToolTexts.h"
#include "clirecords/CLIDeviceData.h"
#include "clirecords/CLIRecords.h"
#include "clirecords/CLISavedFile.h"
#include "devicedata/DeviceFiles.h"
#include "devices/BridgeFailureText.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/HomeTilde.h"
#include "foundation/HostWords.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/LogFile.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace fs = std::filesystem;

namespace {

// What download_app_container is given.
struct DownloadAppContainerArguments {
    std::optional<std::string> device;
    std::optional<std::string> bundleID;
    std::optional<std::string> destination;  // the folder here the container goes in
    static DownloadAppContainerArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("bundle_id", arguments),
                stringArgument("destination", arguments)};
    }
};

// What app_files is given, for each of its actions.
struct AppFilesArguments {
    std::optional<std::string> device;
    std::optional<std::string> bundleID;
    std::optional<std::string> action;       // list, download or upload
    std::string path;                        // in the container
    std::optional<std::string> destination;  // download: where here
    bool overwrite = false;                  // download: replace a file that is there
    std::string source;                      // upload: the file here
    static AppFilesArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                stringArgument("bundle_id", arguments),
                stringArgument("action", arguments),
                stringArgument("path", arguments).value_or(""),
                stringArgument("destination", arguments),
                boolArgument("overwrite", arguments).value_or(false),
                stringArgument("source", arguments).value_or("")};
    }
};

fs::path appFilesExpanded(const std::string& path) { return expandingTilde(path); }

// Where a download goes on this computer: the given path with a leading "~"
// expanded, which must then be absolute, since a relative one would land
// wherever the app happens to run.
fs::path appFilesDestination(const std::string& given) {
    const auto expanded = appFilesExpanded(given);
    if (!expanded.is_absolute())
        throw TolvaneError("destination must be absolute (or start with ~): " + given,
                           ToolErrorCode::invalidArguments, false);
    return expanded;
}

// Whether `path` lies inside `folder`, both with links and "." and ".."
// worked out, compared piece by piece.
bool appFilesIsInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const auto resolvedPath = fs::weakly_canonical(path, error);
    if (error) return false;
    const auto resolvedFolder = fs::weakly_canonical(folder, error);
    if (error) return false;
    auto piece = resolvedPath.begin();
    for (const auto& part : resolvedFolder) {
        if (part.empty()) continue;
        if (piece == resolvedPath.end() || *piece != part) return false;
        ++piece;
    }
    return piece != resolvedPath.end();
}

// Asks the server's gate, when there is one to ask; with none, the call
// is refused: these keys move files in and out and need the user's say.
void appFilesAskGate(const ToolContext& context, const char* key, const std::string& summary) {
    const auto server = context.server.lock();
    if (!server || !server->toolGate)
        throw TolvaneError(std::string(key) == "upload_app_file"
                               ? "Putting a file in an app's container needs the user's approval, and there is no one "
                                 "to ask here."
                               : "Downloading an app's file needs the user's approval, and there is no one to ask "
                                 "here.");
    if (auto refusal = server->toolGate({key, summary})) throw TolvaneError(*refusal);
}

void appFilesRemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A name as one line of the listing: the app names its files, and a name
// with a line break or another control character in it would read as
// several items or hide part of itself. Such a name is written as a JSON
// string, which the agent reads whole and can pass back as it is.
std::string listedName(const std::string& name) {
    const bool controls = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    // NEL and the line and paragraph separators, which JSON leaves as they are.
    const bool separators = name.find("\xC2\x85") != std::string::npos ||
                            name.find("\xE2\x80\xA8") != std::string::npos ||
                            name.find("\xE2\x80\xA9") != std::string::npos;
    if (!controls && !separators && !name.starts_with('"')) return name;
    return nlohmann::json(name).dump(-1, ' ', separators, nlohmann::json::error_handler_t::replace);
}

// When a path in the container failed because it isn't there, the refusal
// that says so and where to look instead; none when it is there, or when no
// folder above it can be listed either (the failure was something else).
// The folders above are listed from the nearest up, until one answers.
std::optional<TolvaneError> missingAppFile(const std::string& bundleID, const std::string& clean,
                                           const DeviceRecord& device, DeviceFiles& files) {
    std::string piece = clean;
    while (!piece.empty()) {
        const auto slash = piece.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : piece.substr(0, slash);
        const std::string name = slash == std::string::npos ? piece : piece.substr(slash + 1);
        std::vector<AppFileEntry> entries;
        try {
            entries = files.appFiles(bundleID, folder, device);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            piece = folder;
            continue;
        }
        const bool there = std::any_of(entries.begin(), entries.end(),
                                       [&](const AppFileEntry& entry) { return entry.name == name; });
        if (there) return std::nullopt;
        return TolvaneError("No file or folder at \"" + clean + "\" in " + bundleID + "'s container on " +
                                device.name + ". Call app_files with action list" +
                                (folder.empty() ? "" : " and path \"" + folder + "\"") + " to see what is there.",
                            ToolErrorCode::notFound, false);
    }
    return std::nullopt;
}

// Runs a request for a path in the container; a failure for a path that
// isn't there says so instead of in the device's own words.
template <typename Request>
auto naming(const std::string& bundleID, const std::string& clean, const DeviceRecord& device, DeviceFiles& files,
            Request request) {
    try {
        return request();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A simulator's container is read here: its failures are the file
        // system's, a device's are the device's words.
        if (auto missing = missingAppFile(bundleID, clean, device, files)) throw *missing;
        throw;
    }
}

std::vector<MCPContent> appFilesList(const std::string& bundleID, const AppFilesArguments& arguments,
                                     const DeviceRecord& device, DeviceFiles& files) {
    const auto clean = AppFilePath::clean(arguments.path);
    const auto entries =
        naming(bundleID, clean, device, files, [&] { return files.appFiles(bundleID, clean, device); });
    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLIAppFiles record{bundleID, clean, {}};
        for (const auto& entry : entries) {
            std::optional<std::string> modified;
            if (entry.modified) modified = internetDateTime(*entry.modified);
            record.entries.push_back({entry.name, AppFileEntry::rawValue(entry.kind), entry.size, modified});
        }
        storeRecord(call, record);
    }
    const auto head = bundleID + (clean.empty() ? "'s container" : "'s " + clean) + " on " + device.name;
    if (entries.empty()) return {MCPContent::makeText(head + " is empty.")};
    std::string answer = fmt::format("{}, {} items:", head, entries.size());
    for (const auto& entry : entries) {
        std::string line = listedName(entry.name);
        if (entry.kind == AppFileEntry::Kind::directory) line += "/";
        if (entry.kind == AppFileEntry::Kind::link) line += " (link)";
        if (entry.kind != AppFileEntry::Kind::directory) line += "  " + fileByteCountText(entry.size);
        if (entry.modified) line += "  " + timestamp(*entry.modified);
        answer += "\n" + line;
    }
    return {MCPContent::makeText(std::move(answer))};
}

std::vector<MCPContent> appFilesDownload(const std::string& bundleID, const AppFilesArguments& arguments,
                                         const DeviceRecord& device, DeviceFiles& files,
                                         const ToolContext& context) {
    const auto clean = AppFilePath::clean(arguments.path);
    if (clean.empty())
        throw TolvaneError("Give the file's path in the container, such as Documents/log.txt",
                           ToolErrorCode::invalidArguments, false);
    const auto fileName = fs::path(clean).filename();
    fs::path destination;
    const auto& given = arguments.destination;
    if (given && !given->empty()) {
        destination = appFilesDestination(*given);
        std::error_code error;
        if (given->back() == '/' || fs::is_directory(destination, error)) destination /= fileName;
    } else {
        destination = files.deviceCache(device) / "Files" / bundleID / clean;
    }
    appFilesAskGate(context, "download_app_file",
                    "bundle_id=" + bundleID + " path=" + clean + " destination=" + destination.string());
    std::error_code error;
    const bool existed = fs::exists(fs::symlink_status(destination, error));
    if (existed && !appFilesIsInside(destination, files.cache()) && !arguments.overwrite)
        throw TolvaneError(destination.string() +
                               " is already there: pass overwrite=true to replace it, or another destination.",
                           ToolErrorCode::invalidArguments, false);
    // Downloaded beside the destination, then renamed over it: a failed
    // download or move leaves an existing file as it was.
    const auto staging = destination.parent_path() / ("." + Uuid::random().string() + ".download");
    std::int64_t bytes = 0;
    try {
        bytes = naming(bundleID, clean, device, files,
                       [&] { return files.downloadAppFile(bundleID, clean, device, staging); });
        fs::rename(staging, destination);
    } catch (...) {
        appFilesRemoveQuietly(staging);
        throw;
    }
    appFilesRemoveQuietly(staging);
    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLISavedFile record;
        record.path = destination.string();
        record.bytes = bytes;
        storeRecord(call, record);
    }
    return {MCPContent::makeText("Downloaded " + clean + " (" + fileByteCountText(bytes) + ") from " + bundleID +
                                 " on " + device.name + ":\n" + destination.string())};
}

std::vector<MCPContent> appFilesUpload(const std::string& bundleID, const AppFilesArguments& arguments,
                                       const DeviceRecord& device, DeviceFiles& files, const ToolContext& context) {
    const auto& sourceText = arguments.source;
    const auto source = appFilesExpanded(sourceText);
    std::error_code error;
    if (sourceText.empty() || !fs::exists(source, error) || fs::is_directory(source, error))
        throw TolvaneError("source isn't a file on " TOLVANE_THIS_COMPUTER ": " + source.string(),
                           ToolErrorCode::invalidArguments, false);
    const auto& givenPath = arguments.path;
    const auto clean = AppFilePath::clean(givenPath);
    const auto sourceName = source.filename().string();
    std::string target;
    if (givenPath.ends_with("/"))
        target = clean.empty() ? sourceName : clean + "/" + sourceName;
    else
        target = clean.empty() ? sourceName : clean;
    appFilesAskGate(context, "upload_app_file",
                    "bundle_id=" + bundleID + " source=" + source.string() + " path=" + target);
    const auto bytes = files.uploadAppFile(source, bundleID, target, device);
    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLISavedFile record;
        record.path = target;
        record.bytes = bytes;
        storeRecord(call, record);
    }
    context.host->markAgentAction(device);
    return {MCPContent::makeText("Put " + sourceName + " (" + fileByteCountText(bytes) + ") in " + bundleID +
                                 "'s container on " + device.name + " at " + target + ".")};
}

// Whether usbmuxd lists the device now, for a device reached only through
// it: a usbmuxd that went away (the last device unplugged) told nobody that
// its devices went with it. A device CoreDevice reaches counts as there.
bool usbmuxdStillLists(const DeviceRecord& device) {
    if (device.coreDeviceWiFi || (!device.usbDeviceID && !device.networkDeviceID)) return true;
    try {
        const auto listed = Usbmux::listDevices();
        return std::any_of(listed.begin(), listed.end(),
                           [&](const Usbmux::Device& each) { return each.udid == device.udid.text(); });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool downloadAppContainerCheck(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DownloadAppContainerArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    requiredBundleID(arguments.bundleID);
    if (device.isAndroid())
        throw TolvaneError("App data containers are an iOS feature here. On " + device.name +
                               ", app_files lists a debuggable app's files and downloads or uploads them one at a "
                               "time (action=list, then action=download with path).",
                           ToolErrorCode::unsupported, false);
    // A simulator's container is on this computer; a real device's copy
    // needs the device there, which the user is not asked about first.
    if (device.simulator) return true;
    if (!device.isConnected() || !usbmuxdStillLists(device))
        throw BridgeFailureText::errorForAgents(device.name, "device is not connected");
    if (const auto issue = context.host->issue(device))
        throw TolvaneError(issue->notReadyText(device), ToolErrorCode::deviceNotReady, false);
    return true;
}

std::vector<MCPContent> downloadAppContainer(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DownloadAppContainerArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    const auto bundleID = requiredBundleID(arguments.bundleID);
    auto& files = context.host->deviceFiles();
    const auto& given = arguments.destination;
    const fs::path folder = given ? appFilesDestination(*given) : files.cache() / "Containers";
    makeOwnerOnlyFolders(folder, files.cache());
    const auto package = folder / DeviceFiles::containerName(bundleID, std::chrono::system_clock::now());
    files.downloadContainer(bundleID, device, package);

    std::int64_t count = 0;
    std::int64_t total = 0;
    const auto appData = package / "AppData";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(appData, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code attributes;
        const auto status = it->symlink_status(attributes);
        if (attributes || !fs::is_regular_file(status)) continue;
        const auto size = it->file_size(attributes);
        ++count;
        if (!attributes) total += static_cast<std::int64_t>(size);
    }
    std::vector<std::string> names;
    std::error_code listing;
    for (auto it = fs::directory_iterator(appData, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(".")) names.push_back(std::move(name));
    }
    if (listing) names.clear();
    std::sort(names.begin(), names.end());

    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLISavedFile record;
        record.path = package.string();
        record.bytes = total;
        record.format = "xcappdata";
        record.files = count;
        storeRecord(call, record);
    }
    std::string held;
    for (std::size_t i = 0; i < names.size(); ++i) held += (i ? ", " : "") + names[i];
    return {MCPContent::makeText(fmt::format("Downloaded {}'s container from {}: {} files, {}.\n{}\nAppData/ holds {}.",
                                             bundleID, device.name, count, fileByteCountText(total),
                                             package.string(), names.empty() ? "nothing" : held))};
}

std::vector<MCPContent> appFiles(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = AppFilesArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    const auto bundleID = requiredBundleID(arguments.bundleID);
    auto& files = context.host->deviceFiles();
    const auto& action = arguments.action;
    if (action == "list") return appFilesList(bundleID, arguments, device, files);
    if (action == "download") return appFilesDownload(bundleID, arguments, device, files, context);
    if (action == "upload") return appFilesUpload(bundleID, arguments, device, files, context);
    throw TolvaneError("action is list, download or upload", ToolErrorCode::invalidArguments, false);
}

}  // namespace tolvane::TolvaneTools
