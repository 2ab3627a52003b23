/*
 * Keeps a simulator's apps as real folders on disk plus JSON records that say where they are and
 * which ones run. System apps are built from catalog rows when they are asked for, while installed
 * ones are copied in by install and later rebuilt from their record. Nothing is cached between
 * calls: each method reads the files it needs, and a change writes the whole file back. Running
 * apps are kept apart from installed ones, so install and uninstall must stop the process and
 * clear its entry themselves.
 */
#include "InstalledApps.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "Catalog.h"
#include "Commands.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "foundation/JsonMembers.h"
#include "foundation/OwnerOnlyFile.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

constexpr const char* infoKeys[] = {"CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName",
                                    "CFBundleShortVersionString", "CFBundleVersion", "CFBundleExecutable"};

// The error code makes a missing path simply false instead of an exception. The regular-file test
// matters because folders usually carry the execute bit too.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path runtimeRoot(const SimulatorHome& home, const Device& device) {
    auto folder = device.runtimeIdentifier;
    for (auto& c : folder) {
        // A slash would otherwise split the identifier into nested folders.
        if (c == '/') c = '_';
    }
    return home.root() / "RuntimeRoots" / folder;
}

// Overwrites whatever file is at the path and leaves it readable, writable and executable by its
// owner alone. The parent folders come first because copy_file doesn't create them.
void placeStub(const fs::path& path) {
    auto stub = stubAppProgram();
    if (!isExecutableFile(stub)) throw std::runtime_error("the stub app program is missing: " + stub.string());
    makeOwnerOnlyFolders(path.parent_path());
    fs::copy_file(stub, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
}

namespace {

// Turns a saved record back into an App, with empty values for missing members. bundleContainer is
// set even when the record has none, then as an empty path, so callers must test for emptiness as
// well as presence before removing it.
App appFromRecord(const std::string& bundleID, const json& record) {
    App app;
    app.bundleID = bundleID;
    app.bundle = jsonmember::text(record, "bundle").value_or("");
    app.executable = app.bundle / jsonmember::text(record, "executable").value_or("");
    app.bundleContainer = fs::path(jsonmember::text(record, "bundleContainer").value_or(""));
    app.dataContainer = jsonmember::text(record, "dataContainer").value_or("");
    app.info = record.value("info", json::object());
    for (const auto& scheme : record.value("urlSchemes", json::array())) {
        if (scheme.is_string()) app.urlSchemes.push_back(scheme);
    }
    return app;
}

void makeDataContainer(const fs::path& container) {
    for (const char* folder : {"Documents", "Library/Caches", "Library/Preferences", "tmp"}) {
        makeOwnerOnlyFolders(container / folder);
    }
}

long long steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Does nothing for a device type that is unknown or of another product family. The bundle made
// here holds only an Info.plist; install finds no executable in it and puts the stub program
// there.
void preinstallApps(const SimulatorHome& home, const Device& device) {
    auto type = home.deviceType(device.deviceTypeIdentifier);
    auto family = type ? type->value("productFamily", std::string()) : std::string();
    if (family != "iPhone" && family != "iPad" && family != "Apple TV" && family != "Apple Watch" &&
        family != "Apple Vision")
        return;
    // Installed like any app, from a bundle made for the purpose.
    auto source = home.deviceFolder(device.udid) / ("preinstall-" + newUuid()) / "TolvaneTest.app";
    PlistDictionary info;
    info.set("CFBundleIdentifier", testAppBundleID);
    info.set("CFBundleName", "TolvaneTest");
    info.set("CFBundleDisplayName", "Tolvane Test");
    info.set("CFBundleExecutable", "TolvaneTest");
    info.set("CFBundleShortVersionString", "1.0");
    info.set("CFBundleVersion", "1");
    // Its URLs (simctl openurl tolvanetest:…) open it and show in it.
    info.set("CFBundleURLTypes", PropertyList::Array{PlistDictionary{{"CFBundleURLName", testAppBundleID},
                                                                     {"CFBundleURLSchemes", PropertyList::Array{"tolvanetest"}}}});
    writeText(source / "Info.plist", PropertyList(info).xml());
    InstalledApps(home, device).install(source);
    // The parent goes too, as the uniquely named folder around the bundle was made just for this.
    // The app itself now lives in install's copy.
    fs::remove_all(source.parent_path());
}

bool isBundleIdentifier(const std::string& value) {
    if (value.empty() || value.size() > 255 || value.front() == '.' || value.front() == '-') return false;
    // Taken as unsigned char because isalnum is undefined for negative values, which plain char
    // can give for bytes above 127.
    for (unsigned char c : value) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    }
    return true;
}

// Keeps references, not copies: the home and the device must outlive this object.
InstalledApps::InstalledApps(const SimulatorHome& home, const Device& device) : home_(home), device_(device) {}

// Though const, this writes to disk: it creates the app's bundle and its data container where they
// are missing, so listing apps can create files.
App InstalledApps::systemApp(const SystemApp& row) const {
    App app;
    app.bundleID = row.bundleID;
    app.system = true;
    app.bundle = runtimeRoot(home_, device_) / "Applications" / row.folder;
    // Cuts the four characters of ".app": "Example.app" gives "Example".
    auto executableName = row.folder.substr(0, row.folder.size() - 4);
    app.executable = app.bundle / executableName;
    app.info = {{"CFBundleIdentifier", row.bundleID},
                {"CFBundleName", executableName},
                {"CFBundleDisplayName", row.name},
                {"CFBundleExecutable", executableName},
                {"CFBundleVersion", "1.0"},
                {"CFBundleShortVersionString", "27.0"}};
    app.urlSchemes = row.urlSchemes;
    // Made on first use, like the runtime's own files.
    if (!isExecutableFile(app.executable)) {
        PlistDictionary plist;
        for (const auto& [key, value] : app.info.items()) plist.set(key, value.get<std::string>());
        writeText(app.bundle / "Info.plist", PropertyList(plist).xml());
        placeStub(app.executable);
    }
    auto containersPath = home_.deviceFolder(device_.udid) / "system-containers.json";
    auto containers = readJson(containersPath, json::object());
    if (!containers.is_object()) containers = json::object();
    // The container's name is random, so it is drawn once per app and device and saved. Without
    // the record every call would give the app a new, empty container.
    if (!containers.contains(row.bundleID)) {
        containers[row.bundleID] =
            (home_.dataFolder(device_.udid) / "Containers/Data/Application" / newUuid()).string();
        writeJson(containersPath, containers);
    }
    app.dataContainer = containers[row.bundleID].get<std::string>();
    makeDataContainer(app.dataContainer);
    return app;
}

std::vector<App> InstalledApps::all() const {
    std::vector<App> apps;
    for (const auto& row : systemApps(platformOf(home_, device_))) apps.push_back(systemApp(row));
    auto records = readJson(home_.deviceFolder(device_.udid) / "apps.json", json::object());
    if (records.is_object()) {
        for (const auto& [bundleID, record] : records.items()) {
            if (record.is_object()) apps.push_back(appFromRecord(bundleID, record));
        }
    }
    return apps;
}

// Installed apps are looked up before system ones. Only the matching system app is built, so
// unlike all() this creates no files for the others.
std::optional<App> InstalledApps::find(const std::string& bundleID) const {
    auto records = readJson(home_.deviceFolder(device_.udid) / "apps.json", json::object());
    if (records.is_object() && records.contains(bundleID) && records[bundleID].is_object()) {
        return appFromRecord(bundleID, records[bundleID]);
    }
    for (const auto& row : systemApps(platformOf(home_, device_))) {
        if (row.bundleID == bundleID) return systemApp(row);
    }
    return std::nullopt;
}

// Copies first and records last. Everything about the source that can be refused is checked before
// an earlier install is touched, so a bad bundle leaves the present app running and in place.
std::string InstalledApps::install(const fs::path& source) {
    auto failure = [&](const std::string& reason) {
        return simctlError("IXUserPresentableErrorDomain", 4,
                           "Failed to install the requested application\n" + reason);
    };
    std::error_code ec;
    auto folder = source;
    // A path ending in a slash has an empty file name and no extension. Taking the parent turns
    // "/tmp/Example.app/" into "/tmp/Example.app", which then passes the ".app" test.
    if (folder.filename().empty()) folder = folder.parent_path();
    if (!fs::is_directory(folder, ec) || folder.extension() != ".app") {
        throw simctlError("NSPOSIXErrorDomain", 2,
                          "Failed to install the requested application\nAn application bundle was not found at the "
                          "provided path.\nProvide a valid path to the desired application bundle.");
    }
    PropertyList plist;
    try {
        plist = PropertyList::read(readText(folder / "Info.plist"));
    } catch (const std::exception&) {
        throw failure("The application's Info.plist could not be read.");
    }
    // Points into plist, which must therefore live as long as this is used. It can't be null after
    // the identifier check, since a null one gives no identifier and throws there.
    const auto* dictionary = plist.dictionary();
    const PropertyList* identifier = dictionary ? dictionary->find("CFBundleIdentifier") : nullptr;
    if (!identifier || !identifier->string() || !isBundleIdentifier(*identifier->string())) {
        throw failure("The application's Info.plist does not contain a valid CFBundleIdentifier.");
    }
    std::string bundleID = *identifier->string();
    // System identifiers are refused because find looks at installed apps first, and such an app
    // would hide the system one.
    for (const auto& row : systemApps(platformOf(home_, device_))) {
        if (row.bundleID == bundleID) throw failure("A system application has this bundle identifier.");
    }
    json info = json::object();
    for (const char* key : infoKeys) {
        // Values that aren't strings are left out of the record, not converted.
        if (const auto* value = dictionary->find(key); value && value->string()) info[key] = *value->string();
    }
    json schemes = json::array();
    if (const auto* types = dictionary->find("CFBundleURLTypes"); types && types->array()) {
        for (const auto& type : *types->array()) {
            const auto* entry = type.dictionary();
            const auto* list = entry ? entry->find("CFBundleURLSchemes") : nullptr;
            if (!list || !list->array()) continue;
            for (const auto& scheme : *list->array()) {
                if (scheme.string()) schemes.push_back(*scheme.string());
            }
        }
    }
    auto executableName = jsonmember::text(info, "CFBundleExecutable").value_or("");
    // The name is joined to the bundle's path, so a slash, "." or ".." could lead to something
    // other than a file directly inside it. The folder's own name without ".app" takes its place.
    if (executableName.empty() || executableName.find('/') != std::string::npos || executableName == "." ||
        executableName == "..") {
        executableName = folder.stem().string();
    }

    // An earlier install goes, but keeps its data.
    auto recordsPath = home_.deviceFolder(device_.udid) / "apps.json";
    auto records = readJson(recordsPath, json::object());
    if (!records.is_object()) records = json::object();
    std::string dataContainer;
    if (records.contains(bundleID)) {
        auto old = appFromRecord(bundleID, records[bundleID]);
        // The old process is stopped and its entry cleared before its bundle is removed from under
        // it.
        if (auto process = running(bundleID)) {
            stopApp(*process);
            setRunning(bundleID, std::nullopt);
        }
        if (old.bundleContainer && !old.bundleContainer->empty()) fs::remove_all(*old.bundleContainer, ec);
        dataContainer = old.dataContainer.string();
    }
    auto containers = home_.dataFolder(device_.udid) / "Containers";
    // A new name each time, so a reinstalled app's bundle path changes while its data container
    // stays the same. Callers shouldn't hold on to an App from before an install.
    auto bundleContainer = containers / "Bundle/Application" / newUuid();
    auto bundle = bundleContainer / folder.filename();
    makeOwnerOnlyFolders(bundleContainer);
    fs::copy(folder, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The copy is the user's alone, whatever the modes of what it came from
    // (a bundle that is a link stays one, and what it points at as it is).
    if (!fs::is_symlink(bundle)) {
        closeToOthers(bundle);
        // Links inside are skipped because setting permissions follows them and would change the
        // file they point at, possibly outside the copy.
        for (const auto& entry : fs::recursive_directory_iterator(bundle))
            if (!entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::group_all | fs::perms::others_all,
                                fs::perm_options::remove);
    }
    // A file of that name without the execute bit counts as none and is overwritten by the stub.
    if (!isExecutableFile(bundle / executableName)) placeStub(bundle / executableName);
    // Empty on a first install, or when the earlier record named no container.
    if (dataContainer.empty()) dataContainer = (containers / "Data/Application" / newUuid()).string();
    makeDataContainer(dataContainer);
    records[bundleID] = {{"bundle", bundle.string()},
                         {"bundleContainer", bundleContainer.string()},
                         {"dataContainer", dataContainer},
                         {"executable", executableName},
                         {"info", info},
                         {"urlSchemes", schemes}};
    writeJson(recordsPath, records);
    return bundleID;
}

// Ends the app and removes its bundle, its data and its record. System apps aren't in apps.json,
// so for them this gives false and changes nothing.
bool InstalledApps::uninstall(const std::string& bundleID) {
    auto recordsPath = home_.deviceFolder(device_.udid) / "apps.json";
    auto records = readJson(recordsPath, json::object());
    if (!records.is_object() || !records.contains(bundleID)) return false;
    auto app = appFromRecord(bundleID, records[bundleID]);
    if (auto process = running(bundleID)) stopApp(*process);
    setRunning(bundleID, std::nullopt);
    std::error_code ec;
    // Folders are deleted only when they lie below this device's data folder; for others just the
    // record goes. Paths are normalized first so that ".." can't disguise where they lead, and the
    // added slash keeps a sibling out: "/d/data2/x" doesn't start with "/d/data/".
    auto inside = [&](const fs::path& path) {
        auto data = home_.dataFolder(device_.udid).lexically_normal().string();
        return !path.empty() && path.lexically_normal().string().starts_with(data + "/");
    };
    if (app.bundleContainer && inside(*app.bundleContainer)) fs::remove_all(*app.bundleContainer, ec);
    if (inside(app.dataContainer)) fs::remove_all(app.dataContainer, ec);
    records.erase(bundleID);
    writeJson(recordsPath, records);
    return true;
}

std::optional<AppProcess> InstalledApps::running(const std::string& bundleID) const {
    for (const auto& [id, process] : allRunning()) {
        if (id == bundleID) return process;
    }
    return std::nullopt;
}

// Gives only entries whose process is still alive, so an app that ended by itself drops out
// without anyone recording it. The file isn't changed here; dead entries leave it at the next
// setRunning.
std::vector<std::pair<std::string, AppProcess>> InstalledApps::allRunning() const {
    std::vector<std::pair<std::string, AppProcess>> list;
    auto saved = readJson(home_.runtimeFolder(device_.udid) / "processes.json", json::object());
    if (!saved.is_object()) return list;
    for (const auto& [bundleID, entry] : saved.items()) {
        if (!entry.is_object()) continue;
        AppProcess process{entry.value("pid", 0L), entry.value("started", 0ULL)};
        if (isAlive(process)) list.emplace_back(bundleID, process);
    }
    return list;
}

void InstalledApps::setRunning(const std::string& bundleID, const std::optional<AppProcess>& process) {
    auto path = home_.runtimeFolder(device_.udid) / "processes.json";
    auto old = readJson(path, json::object());
    json saved = json::object();
    // The others keep their records, and with them when they were launched.
    for (const auto& [id, p] : allRunning()) saved[id] = old[id];
    if (process) {
        // Replaces the app's entire entry, so a URL from an earlier launch goes with it.
        saved[bundleID] = {{"pid", process->pid}, {"started", process->started}, {"launched", steadyNanoseconds()}};
    } else {
        saved.erase(bundleID);
    }
    writeJson(path, saved);
}

void InstalledApps::setOpenedURL(const std::string& bundleID, const std::string& url) {
    auto path = home_.runtimeFolder(device_.udid) / "processes.json";
    auto saved = readJson(path, json::object());
    // An app without an entry is left alone: a URL can be noted only after setRunning has recorded
    // the process.
    if (!saved.is_object() || !saved.contains(bundleID) || !saved[bundleID].is_object()) return;
    // Read once, so that "launched" and "opened" get exactly the same value.
    const auto now = steadyNanoseconds();
    saved[bundleID]["launched"] = now;
    saved[bundleID]["url"] = url;
    saved[bundleID]["opened"] = now;
    writeJson(path, saved);
}

}  // namespace tolvane::standin
