// The installation proxy of the virtual iPhone ("com.apple.mobile.
// installation_proxy" over lockdown, and its shim behind a tunnel):
//   "Browse"     lists the installed apps (those the CoreDevice app service
//                lists) of the "ApplicationType" asked for ("User": the
//                developer's, "System": the phone's own, "Internal": none
//                here; "Any" or none given: all), with the attributes asked
//                for ("ReturnAttributes"; every one the device knows without
//                it), narrowed to "BundleIDs" when given, in pages of two,
//                then "Complete";
//   "Lookup"     the same apps in one answer, a dictionary by bundle id;
//   "Install"    installs an app the host staged (below);
//   "Uninstall"  removes an installed app ("ApplicationIdentifier").
// An app's Info values come from a small table of the device's own: the
// sample app declares microphone and camera use, Notes the camera, Safari
// only a blank microphone description, and the test app its URL scheme
// "tolvanetest"; an app installed through "Install" keeps the URL schemes
// its Info.plist declares. A developer's app ("User") also tells its data
// container, the environment it starts in and how it was signed.
//
// The streaming zip conduit ("com.apple.streaming_zip_conduit", below)
// installs an app whose files the host streams to it, as the proxy does.
#include <zip.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "appledevice/AfcService.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "screens/Screens.h"

namespace tolvane::appledevice {

namespace {

constexpr std::size_t browsePage = 2;
// Where an installed app's entry keeps its Info.plist's URL types.
constexpr const char* urlTypesKey = "infoURLTypes";

PlistDictionary infoValues(const std::string& bundle) {
    static const std::map<std::string, PlistDictionary> table{
        {"com.example.sample",
         PlistDictionary{{"NSMicrophoneUsageDescription", "Sample records voice notes."},
                         {"NSCameraUsageDescription", "Sample scans codes."}}},
        {"com.apple.mobilenotes", PlistDictionary{{"NSCameraUsageDescription", "Notes scans documents."}}},
        {"com.apple.mobilesafari", PlistDictionary{{"NSMicrophoneUsageDescription", "  \t "}}},
        {screens::testAppBundleID,
         PlistDictionary{{"CFBundleURLTypes",
                          PropertyList::Array{PlistDictionary{
                              {"CFBundleURLName", screens::testAppBundleID},
                              {"CFBundleURLSchemes", PropertyList::Array{"tolvanetest"}}}}}}},
    };
    const auto found = table.find(bundle);
    return found == table.end() ? PlistDictionary() : found->second;
}

const std::string* textAt(const PlistDictionary& dictionary, const char* key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

bool installedAppHas(const PlistDictionary& app, const char* key) {
    const PropertyList* value = app.find(key);
    return value && value->boolean() && *value->boolean();
}

// What the proxy tells of an app the developer installed beside its
// bundle: its data container and the environment it starts in there, and
// the development signature it was installed with (debuggers read these to
// start it).
void setUserAppValues(PlistDictionary& entry, const std::string& bundle) {
    constexpr const char* team = "7TVN3XQ2LD";
    const std::string container = "/private/var/mobile/Containers/Data/Application/" + bundle;
    entry.set("Container", container);
    entry.set("EnvironmentVariables", PlistDictionary{{"CFFIXED_USER_HOME", container},
                                                      {"HOME", container},
                                                      {"TMPDIR", container + "/tmp"}});
    entry.set("Entitlements", PlistDictionary{{"application-identifier", std::string(team) + "." + bundle},
                                              {"com.apple.developer.team-identifier", team},
                                              {"get-task-allow", true},
                                              {"keychain-access-groups",
                                               PropertyList::Array{std::string(team) + "." + bundle}}});
    entry.set("SignerIdentity", std::string("Apple Development: Virtual Developer (") + team + ")");
}

// The app's entry as the proxy describes it, before attributes are chosen.
PlistDictionary entryOf(const PlistDictionary& app) {
    const std::string* bundle = textAt(app, "bundleIdentifier");
    const std::string* name = textAt(app, "name");
    const std::string* version = textAt(app, "version");
    const std::string* build = textAt(app, "bundleVersion");
    PlistDictionary entry;
    entry.set("CFBundleIdentifier", bundle ? *bundle : std::string());
    if (name) {
        entry.set("CFBundleDisplayName", *name);
        entry.set("CFBundleName", *name);
    }
    if (version) entry.set("CFBundleShortVersionString", *version);
    if (build) entry.set("CFBundleVersion", *build);
    // Where the app's bundle lies: the folder its running process's
    // executable is in.
    const std::string executable = CoreDeviceSettings::executablePath(app);
    entry.set("Path", executable.substr(0, executable.rfind('/')));
    entry.set("CFBundleExecutable", executable.substr(executable.rfind('/') + 1));
    entry.set("ApplicationType", installedAppHas(app, "isInternal")     ? "Internal"
                                 : installedAppHas(app, "isFirstParty") ? "System"
                                                               : "User");
    for (const auto& [key, value] : infoValues(bundle ? *bundle : std::string())) entry.set(key, value);
    if (const PropertyList* types = app.find(urlTypesKey)) entry.set("CFBundleURLTypes", *types);
    if (*textAt(entry, "ApplicationType") == "User") setUserAppValues(entry, bundle ? *bundle : std::string());
    return entry;
}

bool listed(const PropertyList* wanted, const std::string& value) {
    const auto* items = wanted ? wanted->array() : nullptr;
    if (!items) return true;
    for (const auto& item : *items)
        if (item.string() && *item.string() == value) return true;
    return false;
}

// Whether an entry is of the type the host asked for.
bool ofType(const PlistDictionary& options, const PlistDictionary& entry) {
    const std::string* wanted = textAt(options, "ApplicationType");
    if (!wanted || *wanted == "Any") return true;
    return *wanted == *textAt(entry, "ApplicationType");
}

// The apps the options ask for by bundle identifier, each with the
// attributes they ask for.
std::vector<std::pair<std::string, PlistDictionary>> chosenApps(const DeviceState& device,
                                                                const PlistDictionary& options) {
    const PropertyList* bundles = options.find("BundleIDs");
    const PropertyList* attributes = options.find("ReturnAttributes");
    std::vector<std::pair<std::string, PlistDictionary>> entries;
    for (const auto& app : device.coreDeviceSettings().apps()) {
        PlistDictionary entry = entryOf(app);
        std::string bundle = *textAt(entry, "CFBundleIdentifier");
        if (!listed(bundles, bundle) || !ofType(options, entry)) continue;
        PlistDictionary chosen;
        for (const auto& [key, value] : entry)
            if (listed(attributes, key)) chosen.set(key, value);
        entries.emplace_back(std::move(bundle), std::move(chosen));
    }
    return entries;
}

PropertyList::Array browse(const DeviceState& device, const PlistDictionary& options) {
    PropertyList::Array entries;
    for (auto& [bundle, entry] : chosenApps(device, options)) entries.push_back(PropertyList(std::move(entry)));
    return entries;
}

PlistDictionary lookup(const DeviceState& device, const PlistDictionary& options) {
    PlistDictionary result;
    for (auto& [bundle, entry] : chosenApps(device, options)) result.set(bundle, std::move(entry));
    return result;
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// An Info.plist larger than this is no app's.
constexpr zip_uint64_t infoPlistLimit = 4u << 20;

// The app an .ipa holds: the folder name of its one Payload/<name>.app and
// what that folder's Info.plist says (XML or binary); nothing for a file
// that is no zip or holds no such app.
struct PackagedApp {
    std::string folder;
    PlistDictionary info;
};

// "<name>.app" when the archive's entry is the Info.plist of
// Payload/<name>.app; empty otherwise.
std::string payloadAppOf(const std::string& entry) {
    constexpr std::string_view payload = "Payload/";
    constexpr std::string_view info = ".app/Info.plist";
    if (!entry.starts_with(payload) || !entry.ends_with(info) || entry.size() <= payload.size() + info.size())
        return {};
    std::string folder = entry.substr(payload.size(), entry.size() - payload.size() - info.size() + 4);
    return folder.find('/') == std::string::npos ? folder : std::string();
}

// The app of a folder and the Info.plist bytes found for it.
std::optional<PackagedApp> packagedApp(const std::string& folder, std::span<const std::uint8_t> infoBytes) {
    try {
        auto plist = PropertyList::read(infoBytes);
        if (auto* dictionary = plist.dictionary()) return PackagedApp{folder, std::move(*dictionary)};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<PackagedApp> appInArchive(const std::filesystem::path& archivePath) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    if (!archive) return std::nullopt;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* entryName = zip_get_name(archive.get(), zip_uint64_t(index), 0);
        const std::string folder = payloadAppOf(entryName ? entryName : "");
        if (folder.empty()) continue;
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size > infoPlistLimit)
            continue;
        zip_file_t* file = zip_fopen_index(archive.get(), zip_uint64_t(index), 0);
        if (!file) continue;
        std::vector<std::uint8_t> bytes(stat.size);
        const zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (read != zip_int64_t(bytes.size())) continue;
        if (auto app = packagedApp(folder, bytes)) return app;
    }
    return std::nullopt;
}

void sendProgress(DeviceStream& stream, const char* status, unsigned percent) {
    stream.sendPlist(PlistDictionary{{"Status", status}, {"PercentComplete", PlistInteger::fromUnsigned(percent)}});
}

// The app becomes an installed one, replacing one of the same bundle
// identifier; it is listed (and launches) from then on. `progress` hears
// each step the installer takes.
void installApp(DeviceState& device, const PackagedApp& app,
                const std::function<void(const char* status, unsigned percent)>& progress) {
    const std::string bundleID = *textAt(app.info, "CFBundleIdentifier");
    progress("InspectingPackage", 20);
    std::string name = std::filesystem::path(app.folder).stem().string();
    for (const char* key : {"CFBundleName", "CFBundleDisplayName"})
        if (const std::string* text = textAt(app.info, key); text && !text->empty()) name = *text;
    auto entry = CoreDeviceSettings::appEntry(name, bundleID, false, true);
    // The bundle keeps its folder's name in its container.
    entry.set("path", "file:///private/var/containers/Bundle/Application/" + bundleID + "/" + app.folder + "/");
    if (const std::string* version = textAt(app.info, "CFBundleShortVersionString")) entry.set("version", *version);
    if (const std::string* build = textAt(app.info, "CFBundleVersion")) entry.set("bundleVersion", *build);
    if (const PropertyList* types = app.info.find("CFBundleURLTypes"); types && types->array())
        entry.set(urlTypesKey, *types);
    progress("VerifyingApplication", 40);
    auto& settings = device.coreDeviceSettings();
    auto apps = settings.apps();
    std::erase_if(apps, [&](const PlistDictionary& listedApp) {
        const std::string* id = textAt(listedApp, "bundleIdentifier");
        return id && *id == bundleID;
    });
    apps.push_back(std::move(entry));
    settings.setApps(std::move(apps));
    progress("InstallingApplication", 60);
    progress("GeneratingApplicationMap", 90);
}

bool hasBundleIdentifier(const std::optional<PackagedApp>& app) {
    const std::string* bundleID = app ? textAt(app->info, "CFBundleIdentifier") : nullptr;
    return bundleID && !bundleID->empty();
}

// "Install": the package the host copied into the media folder (through
// AFC, under PublicStaging) is installed. The package is an .app folder
// (which the install takes away) or an .ipa, a zip of Payload/<name>.app
// under any file name (which stays where the host put it, for the host to
// remove).
void install(DeviceStream& stream, ServiceContext& context, const PlistDictionary& request) {
    const auto refuse = [&](const std::string& description) {
        stream.sendPlist(PlistDictionary{{"Error", "PackageInspectionFailed"}, {"ErrorDescription", description}});
    };
    // Hosts name the package relative to the media folder
    // ("PublicStaging/app.ipa") or by its AFC path, where the media folder
    // is the root ("/PublicStaging/<client>/<uuid>.ipa"); neither may leave it.
    const std::string* given = textAt(request, "PackagePath");
    const std::filesystem::path packagePath = given ? std::filesystem::path(*given).relative_path() : std::filesystem::path();
    const bool inside = !packagePath.empty() &&
                        std::none_of(packagePath.begin(), packagePath.end(), [](const auto& part) { return part == ".."; });
    if (!inside) return refuse("The package path doesn't name an app in the staging folder.");
    const auto package = mediaFolder(context.device.home()) / packagePath;
    // What the package is, the installer tells from what it holds: hosts
    // stage an .ipa under any name (some under the app's bundle identifier).
    std::error_code error;
    const auto status = std::filesystem::symlink_status(package, error);
    const bool archived = std::filesystem::is_regular_file(status);
    if (!archived && (!std::filesystem::is_directory(status) || packagePath.filename().extension() != ".app"))
        return refuse("The package path doesn't name an app in the staging folder.");
    std::optional<PackagedApp> app;
    if (archived) {
        app = appInArchive(package);
        if (!app) return refuse("The package holds no app with an Info.plist in its Payload folder.");
    } else if (auto info = DeviceHome::readDictionary(package / "Info.plist")) {
        app = PackagedApp{packagePath.filename().string(), std::move(*info)};
    }
    if (!hasBundleIdentifier(app)) return refuse("The app's Info.plist has no CFBundleIdentifier.");
    sendProgress(stream, "CreatingStagingDirectory", 5);
    if (archived) sendProgress(stream, "ExtractingPackage", 15);
    installApp(context.device, *app, [&](const char* step, unsigned percent) { sendProgress(stream, step, percent); });
    if (!archived) {
        std::error_code ignored;
        std::filesystem::remove_all(package, ignored);
    }
    stream.sendPlist(PlistDictionary{{"Status", "Complete"}});
}

// "Uninstall": the app goes from the device. The phone's own apps that
// can't be removed are refused; a bundle identifier nothing is installed
// under is passed over, as the device's installer does, and completes.
void uninstall(DeviceStream& stream, ServiceContext& context, const PlistDictionary& request) {
    const std::string* bundleID = textAt(request, "ApplicationIdentifier");
    if (!bundleID || bundleID->empty()) {
        stream.sendPlist(PlistDictionary{{"Error", "MissingApplicationIdentifier"}});
        return;
    }
    auto& settings = context.device.coreDeviceSettings();
    auto apps = settings.apps();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const PlistDictionary& app) {
        const std::string* id = textAt(app, "bundleIdentifier");
        return id && *id == *bundleID;
    });
    if (found != apps.end() && !installedAppHas(*found, "isRemovable")) {
        stream.sendPlist(PlistDictionary{{"Error", "UninstallProhibited"},
                                         {"ErrorDescription", "The app " + *bundleID + " can't be removed."}});
        return;
    }
    sendProgress(stream, "RemovingApplication", 50);
    if (found != apps.end()) {
        apps.erase(found);
        settings.setApps(std::move(apps));
    }
    sendProgress(stream, "GeneratingApplicationMap", 90);
    stream.sendPlist(PlistDictionary{{"Status", "Complete"}});
}

void serveInstallationProxy(DeviceStream& stream, ServiceContext& context) {
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        if (!request) return;
        const std::string* command = textAt(*request, "Command");
        if (command && *command == "Install") {
            install(stream, context, *request);
            continue;
        }
        if (command && *command == "Uninstall") {
            uninstall(stream, context, *request);
            continue;
        }
        const PropertyList* given = request->find("ClientOptions");
        const PlistDictionary options =
            given && given->dictionary() ? *given->dictionary() : PlistDictionary();
        if (command && *command == "Lookup") {
            stream.sendPlist(PlistDictionary{{"LookupResult", lookup(context.device, options)}, {"Status", "Complete"}});
            continue;
        }
        if (!command || *command != "Browse") {
            stream.sendPlist(PlistDictionary{{"Error", "UnknownCommand"}});
            continue;
        }
        const PropertyList::Array entries = browse(context.device, options);
        for (std::size_t at = 0; at < entries.size(); at += browsePage) {
            PropertyList::Array page(
                entries.begin() + static_cast<std::ptrdiff_t>(at),
                entries.begin() + static_cast<std::ptrdiff_t>(std::min(at + browsePage, entries.size())));
            stream.sendPlist(PlistDictionary{{"Status", "BrowsingApplications"},
                                             {"Total", PlistInteger::fromUnsigned(entries.size())},
                                             {"CurrentIndex", PlistInteger::fromUnsigned(at)},
                                             {"CurrentAmount", PlistInteger::fromUnsigned(page.size())},
                                             {"CurrentList", PropertyList(std::move(page))}});
        }
        stream.sendPlist(PlistDictionary{{"Status", "Complete"}});
    }
}

// "com.apple.streaming_zip_conduit": the host sends the transfer's request
// ({"MediaSubdir": "PublicStaging/<name>", "InstallOptionsDictionary": …}),
// then the app's files as a stream of zip local headers, each file stored
// as it is, ended by a central directory's signature; the device installs
// the app of the stream's Payload/<name>.app
// and tells its progress as {"InstallProgressDict": {"Status", "PercentComplete"}}
// and then {"Status": "DataComplete"}; a failure as
// {"InstallProgressDict": {"Error", "ErrorDescription"}}.
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;

std::uint32_t conduitLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < width; ++b) value |= std::uint32_t(bytes[at + b]) << (8 * b);
    return value;
}

void conduitProgress(DeviceStream& stream, const char* status, unsigned percent) {
    stream.sendPlist(PlistDictionary{
        {"InstallProgressDict",
         PlistDictionary{{"PercentComplete", PlistInteger::fromUnsigned(percent)}, {"Status", status}}}});
}

void conduitFailure(DeviceStream& stream, const std::string& description) {
    stream.sendPlist(PlistDictionary{
        {"InstallProgressDict", PlistDictionary{{"Error", "PackageInspectionFailed"}, {"ErrorDescription", description}}}});
}

// The streamed files' app: its folder name and Info.plist; nothing when
// the stream holds none. Throws StreamClosed when the stream breaks off.
std::optional<PackagedApp> appInStream(DeviceStream& stream) {
    std::optional<PackagedApp> found;
    std::vector<std::uint8_t> discard(64 * 1024);
    for (;;) {
        std::array<std::uint8_t, 4> signature{};
        stream.readExact(signature);
        const auto kind = conduitLe(signature, 0, 4);
        if (kind == centralHeaderSignature) return found;
        if (kind != localHeaderSignature) return std::nullopt;
        std::array<std::uint8_t, 26> header{};
        stream.readExact(header);
        const auto method = conduitLe(header, 4, 2);
        const auto flags = conduitLe(header, 2, 2);
        const std::uint32_t size = conduitLe(header, 14, 4);
        std::vector<std::uint8_t> name(conduitLe(header, 22, 2));
        std::vector<std::uint8_t> extra(conduitLe(header, 24, 2));
        stream.readExact(name);
        stream.readExact(extra);
        // Only stored files whose size comes before them can be streamed.
        if (method != 0 || (flags & 0x08)) return std::nullopt;
        const std::string folder = payloadAppOf(std::string(name.begin(), name.end()));
        if (!folder.empty() && size <= infoPlistLimit && !found) {
            std::vector<std::uint8_t> bytes(size);
            stream.readExact(bytes);
            found = packagedApp(folder, bytes);
            continue;
        }
        for (std::uint32_t left = size; left > 0;) {
            const auto chunk = std::min<std::size_t>(left, discard.size());
            stream.readExact(std::span(discard.data(), chunk));
            left -= std::uint32_t(chunk);
        }
    }
}

void serveZipConduit(DeviceStream& stream, ServiceContext& context) {
    const auto message = stream.readPlist();
    if (!message || !message->dictionary()) return;
    const auto app = appInStream(stream);
    if (!app) return conduitFailure(stream, "The transfer holds no app with an Info.plist in its Payload folder.");
    if (!hasBundleIdentifier(app)) return conduitFailure(stream, "The app's Info.plist has no CFBundleIdentifier.");
    conduitProgress(stream, "TakingInstallLock", 5);
    installApp(context.device, *app, [&](const char* step, unsigned percent) { conduitProgress(stream, step, percent); });
    conduitProgress(stream, "Complete", 100);
    stream.sendPlist(PlistDictionary{{"Status", "DataComplete"}});
}

const LockdownShimRegistration installationProxy{
    {"com.apple.mobile.installation_proxy", true, serveInstallationProxy}};
const LockdownShimRegistration zipConduit{{"com.apple.streaming_zip_conduit", false, serveZipConduit}};

}  // namespace

}  // namespace tolvane::appledevice
