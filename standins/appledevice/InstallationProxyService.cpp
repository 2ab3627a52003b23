// The installation proxy of the virtual iPhone ("com.apple.mobile.
// installation_proxy" over lockdown, and its shim behind a tunnel): "Browse"
// lists the installed apps (those the CoreDevice app service lists) with the
// attributes asked for ("ReturnAttributes"; every one the device knows
// without it), narrowed to "BundleIDs" when given, in pages of two, then
// "Complete"; "Install" installs an app the host staged (below). An app's
// Info values come from a small table of the device's own: the sample app
// declares microphone and camera use, Notes the camera, Safari only a
// blank microphone description, and the test app its URL scheme
// "tolvanetest"; an app installed through "Install" keeps the URL schemes
// its Info.plist declares.
#include <algorithm>
#include <filesystem>
#include <map>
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

// The app's entry as the proxy describes it, before attributes are chosen.
PlistDictionary entryOf(const PlistDictionary& app) {
    const std::string* bundle = textAt(app, "bundleIdentifier");
    const std::string* name = textAt(app, "name");
    const std::string* version = textAt(app, "version");
    PlistDictionary entry;
    entry.set("CFBundleIdentifier", bundle ? *bundle : std::string());
    if (name) entry.set("CFBundleDisplayName", *name);
    if (version) entry.set("CFBundleShortVersionString", *version);
    // Where the app's bundle lies: the folder its running process's
    // executable is in.
    const std::string executable = CoreDeviceSettings::executablePath(app);
    entry.set("Path", executable.substr(0, executable.rfind('/')));
    entry.set("CFBundleExecutable", executable.substr(executable.rfind('/') + 1));
    const PropertyList* firstParty = app.find("isFirstParty");
    entry.set("ApplicationType",
              firstParty && firstParty->boolean() && *firstParty->boolean() ? "System" : "User");
    for (const auto& [key, value] : infoValues(bundle ? *bundle : std::string())) entry.set(key, value);
    if (const PropertyList* types = app.find(urlTypesKey)) entry.set("CFBundleURLTypes", *types);
    return entry;
}

bool listed(const PropertyList* wanted, const std::string& value) {
    const auto* items = wanted ? wanted->array() : nullptr;
    if (!items) return true;
    for (const auto& item : *items)
        if (item.string() && *item.string() == value) return true;
    return false;
}

PropertyList::Array browse(const DeviceState& device, const PlistDictionary& options) {
    const PropertyList* bundles = options.find("BundleIDs");
    const PropertyList* attributes = options.find("ReturnAttributes");
    PropertyList::Array entries;
    for (const auto& app : device.coreDeviceSettings().apps()) {
        PlistDictionary entry = entryOf(app);
        if (!listed(bundles, *textAt(entry, "CFBundleIdentifier"))) continue;
        PlistDictionary chosen;
        for (const auto& [key, value] : entry)
            if (listed(attributes, key)) chosen.set(key, value);
        entries.push_back(PropertyList(std::move(chosen)));
    }
    return entries;
}

// "Install": the .app folder the host copied into the media folder (through
// AFC, under PublicStaging) becomes an installed app, replacing one of the
// same bundle identifier; it is listed (and launches) from then on.
void install(DeviceStream& stream, ServiceContext& context, const PlistDictionary& request) {
    const auto refuse = [&](const std::string& description) {
        stream.sendPlist(PlistDictionary{{"Error", "PackageInspectionFailed"}, {"ErrorDescription", description}});
    };
    const std::string* given = textAt(request, "PackagePath");
    const std::filesystem::path packagePath = given ? *given : std::string();
    const bool inside = !packagePath.empty() && packagePath.is_relative() &&
                        std::none_of(packagePath.begin(), packagePath.end(), [](const auto& part) { return part == ".."; });
    if (!inside || packagePath.filename().extension() != ".app")
        return refuse("The package path doesn't name an app in the staging folder.");
    const auto bundle = mediaFolder(context.device.home()) / packagePath;
    const auto info = DeviceHome::readDictionary(bundle / "Info.plist");
    const std::string* bundleID = info ? textAt(*info, "CFBundleIdentifier") : nullptr;
    if (!bundleID || bundleID->empty()) return refuse("The app's Info.plist has no CFBundleIdentifier.");
    stream.sendPlist(PlistDictionary{{"Status", "CreatingStagingDirectory"}, {"PercentComplete", PlistInteger::fromUnsigned(5)}});
    std::string name = packagePath.filename().stem().string();
    for (const char* key : {"CFBundleName", "CFBundleDisplayName"})
        if (const std::string* text = textAt(*info, key); text && !text->empty()) name = *text;
    auto entry = CoreDeviceSettings::appEntry(name, *bundleID, false, true);
    // The bundle keeps its folder's name in its container.
    entry.set("path", "file:///private/var/containers/Bundle/Application/" + *bundleID + "/" +
                          packagePath.filename().string() + "/");
    if (const std::string* version = textAt(*info, "CFBundleShortVersionString")) entry.set("version", *version);
    if (const PropertyList* types = info->find("CFBundleURLTypes"); types && types->array()) entry.set(urlTypesKey, *types);
    auto& settings = context.device.coreDeviceSettings();
    auto apps = settings.apps();
    std::erase_if(apps, [&](const PlistDictionary& app) {
        const std::string* id = textAt(app, "bundleIdentifier");
        return id && *id == *bundleID;
    });
    apps.push_back(std::move(entry));
    settings.setApps(std::move(apps));
    std::error_code ignored;
    std::filesystem::remove_all(bundle, ignored);
    stream.sendPlist(PlistDictionary{{"Status", "InstallingApplication"}, {"PercentComplete", PlistInteger::fromUnsigned(90)}});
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
        if (!command || *command != "Browse") {
            stream.sendPlist(PlistDictionary{{"Error", "UnknownCommand"}});
            continue;
        }
        const PropertyList* given = request->find("ClientOptions");
        const PlistDictionary options =
            given && given->dictionary() ? *given->dictionary() : PlistDictionary();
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

const LockdownShimRegistration installationProxy{
    {"com.apple.mobile.installation_proxy", true, serveInstallationProxy}};

}  // namespace

}  // namespace tolvane::appledevice
