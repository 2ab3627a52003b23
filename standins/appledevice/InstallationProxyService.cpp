// The installation proxy of the virtual iPhone ("com.apple.mobile.
// installation_proxy" over lockdown, and its shim behind a tunnel): "Browse"
// lists the installed apps (those the CoreDevice app service lists) with the
// attributes asked for ("ReturnAttributes"; every one the device knows
// without it), narrowed to "BundleIDs" when given, in pages of two, then
// "Complete". An app's Info values come from a small table of the device's
// own: the sample app declares microphone and camera use, Notes the camera,
// and Safari only a blank microphone description.
#include <map>
#include <string>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"

namespace tolvane::appledevice {

namespace {

constexpr std::size_t browsePage = 2;

PlistDictionary infoValues(const std::string& bundle) {
    static const std::map<std::string, PlistDictionary> table{
        {"com.example.sample",
         PlistDictionary{{"NSMicrophoneUsageDescription", "Sample records voice notes."},
                         {"NSCameraUsageDescription", "Sample scans codes."}}},
        {"com.apple.mobilenotes", PlistDictionary{{"NSCameraUsageDescription", "Notes scans documents."}}},
        {"com.apple.mobilesafari", PlistDictionary{{"NSMicrophoneUsageDescription", "  \t "}}},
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

void serveInstallationProxy(DeviceStream& stream, ServiceContext& context) {
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        if (!request) return;
        const std::string* command = textAt(*request, "Command");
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
