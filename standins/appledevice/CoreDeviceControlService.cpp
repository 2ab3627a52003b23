/*
 * Answers a host's requests for accessibility and appearance settings, rotation and the list of
 * installed apps. The three serve functions register handlers on a feature service. Each handler
 * holds its own copy of CoreDeviceSettings, and the copies share one State, so what a set action
 * writes is what the matching get action answers. Handlers reach that State through methods that
 * lock its mutex for one step at a time. The app list is also saved to a file once keepAppsIn has
 * named one.
 */
#include "CoreDeviceControlService.h"

#include "DeviceHome.h"

#include <cctype>

#include <algorithm>
#include <array>
#include <mutex>

namespace tolvane::appledevice {

namespace {

constexpr const char* actionPrefix = "com.apple.coredevice.action.";

// The configuration actions: get<name> answers {key: section}, set<name>
// takes {key: section} (set only where the device lets it).
struct ConfigurationAction {
    // The end of the action's name: "reducemotion" is served as actionPrefix followed by
    // "getreducemotion" and "setreducemotion".
    const char* name;
    // Names both the section in the settings and the entry in the request and the answer, so the
    // two can't drift apart.
    const char* key;
    // When false no set action is registered at all, as for voiceover, which can only be read.
    bool settable;
};
// The count has to match the rows: a spare slot would hold null names, and serveConfiguration
// builds strings from them. A new key also needs a starting value in the CoreDeviceSettings
// constructor, or its get action answers an empty array.
constexpr std::array<ConfigurationAction, 9> configurationActions{{
    {"reducemotion", "reduceMotion", true},
    {"reducetransparency", "reduceTransparency", true},
    {"showborders", "showBorders", true},
    {"deviceincreasecontrast", "increaseContrast", true},
    {"voiceover", "voiceOverConfiguration", false},
    {"userinterfacestyle", "style", true},
    {"liquidglassconfiguration", "configuration", true},
    {"colorfilter", "colorFilter", true},
    {"devicetextsize", "textSize", true},
}};

// Kept as a section like the others but left out of the table, because its actions carry the
// enabled entry directly and not under a key.
constexpr const char* largerSizesKey = "largerAccessibilitySizes";

// The interface's turns, one step left at a time.
constexpr std::array<const char*, 4> turnsLeft{"portrait", "landscapeLeft", "portraitUpsideDown", "landscapeRight"};

// An option that is absent or isn't a boolean counts as off.
bool optionSet(const PlistDictionary& options, const char* key) {
    const auto* value = options.find(key);
    return value && value->boolean() && *value->boolean();
}

bool appHas(const PlistDictionary& app, const char* key) { return optionSet(app, key); }

}  // namespace

// Held through a shared pointer, so the settings captured by the handlers all see the same values.
// The mutex guards every other field and isn't recursive: a method that holds it must not call one
// that locks it.
struct CoreDeviceSettings::State {
    mutable std::mutex mutex;
    PlistDictionary sections;
    std::string orientation = "portrait";
    bool locked = false;
    std::vector<PlistDictionary> apps;
    std::filesystem::path appsFile;  // empty: the list lives as long as the process
};

// No lock is taken, as nothing else can hold the new State yet. The default apps are set directly
// and reach no file, since appsFile is still empty.
CoreDeviceSettings::CoreDeviceSettings() : state_(std::make_shared<State>()) {
    auto off = [] { return PropertyList(PlistDictionary{{"enabled", false}}); };
    for (const char* key : {"reduceMotion", "reduceTransparency", "showBorders", "increaseContrast",
                            "voiceOverConfiguration"})
        state_->sections.set(key, off());
    state_->sections.set("style", "light");
    state_->sections.set("configuration", PlistDictionary{{"opacity", 1.0}});
    state_->sections.set("colorFilter", PlistDictionary{{"enabled", false},
                                                        {"filterType", PlistDictionary{{"name", "grayscale"}}},
                                                        {"intensity", 1.0}});
    // The size is told by the name of an entry whose own value is an empty dictionary, here
    // "large".
    state_->sections.set("textSize", PlistDictionary{{"size", PlistDictionary{{"large", PlistDictionary()}}}});
    state_->sections.set(largerSizesKey, off());
    state_->apps = defaultApps();
}

// The value is copied out under the lock, so the caller can read it while another thread changes
// the section.
PropertyList CoreDeviceSettings::section(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    const auto* value = state_->sections.find(key);
    return value ? *value : PropertyList(PropertyList::Array());
}

void CoreDeviceSettings::setSection(const std::string& key, PropertyList value) {
    std::lock_guard lock(state_->mutex);
    auto* existing = state_->sections.find(key);
    // A dictionary changes the entries it names and keeps the others.
    if (existing && existing->dictionary() && value.dictionary()) {
        // The merge goes one level deep. Sending {"enabled": true} for colorFilter keeps its
        // filterType and intensity, while a new "size" for textSize replaces the old one whole, so
        // the earlier size name doesn't stay beside the new one.
        for (const auto& [name, entry] : *value.dictionary()) existing->dictionary()->set(name, entry);
        return;
    }
    // Reached for a new key and wherever one side isn't a dictionary, such as the text held under
    // style.
    state_->sections.set(key, std::move(value));
}

std::string CoreDeviceSettings::orientation() const {
    std::lock_guard lock(state_->mutex);
    return state_->orientation;
}

// Any text is stored as it comes; a rotation treats one that isn't in turnsLeft as portrait.
void CoreDeviceSettings::setOrientation(std::string orientation) {
    std::lock_guard lock(state_->mutex);
    state_->orientation = std::move(orientation);
}

bool CoreDeviceSettings::orientationLocked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

void CoreDeviceSettings::setOrientationLocked(bool locked) {
    std::lock_guard lock(state_->mutex);
    state_->locked = locked;
}

std::vector<PlistDictionary> CoreDeviceSettings::apps() const {
    std::lock_guard lock(state_->mutex);
    return state_->apps;
}

void CoreDeviceSettings::setApps(std::vector<PlistDictionary> apps) {
    std::lock_guard lock(state_->mutex);
    state_->apps = std::move(apps);
    // Saved under the same lock as the change, so that two writers can't leave the file with the
    // older list.
    saveAppsLocked();
}

// True when the list came from the file, false when the file had no usable list and the current
// one was written to it.
bool CoreDeviceSettings::keepAppsIn(std::filesystem::path file) {
    std::lock_guard lock(state_->mutex);
    // Set before the read, because saveAppsLocked below writes to this path.
    state_->appsFile = std::move(file);
    const auto stored = DeviceHome::readDictionary(state_->appsFile);
    const auto* list = stored ? stored->find("Apps") : nullptr;
    if (!list || !list->array()) {
        saveAppsLocked();
        return false;
    }
    // A stored list replaces the defaults entirely, so an empty one leaves the device with no
    // apps. Entries that aren't dictionaries are dropped.
    state_->apps.clear();
    for (const auto& entry : *list->array())
        if (entry.dictionary()) state_->apps.push_back(*entry.dictionary());
    return true;
}

// The caller holds the mutex. Without a file this does nothing, so changes can call it in either
// case.
void CoreDeviceSettings::saveAppsLocked() const {
    if (state_->appsFile.empty()) return;
    PropertyList::Array list;
    for (const auto& app : state_->apps) list.push_back(app);
    const auto xml = PropertyList(PlistDictionary{{"Apps", std::move(list)}}).xml();
    // The span only points into xml, which therefore has to be a named value that lives through
    // the call.
    DeviceHome::writePrivateFile(state_->appsFile,
                                 std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

// Gives a copy of the first entry with this bundle identifier; entries without a textual one are
// passed over.
std::optional<PlistDictionary> CoreDeviceSettings::app(const std::string& bundle) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& app : state_->apps)
        if (const auto* id = app.find("bundleIdentifier"); id && id->string() && *id->string() == bundle) return app;
    return std::nullopt;
}

void CoreDeviceSettings::addApps(const std::vector<PlistDictionary>& apps) {
    for (const auto& app : apps) {
        const auto* id = app.find("bundleIdentifier");
        // An app already listed keeps its entry. Each new one is stored before the next is
        // checked, so a bundle given twice in one call is added once.
        if (!id || !id->string() || this->app(*id->string())) continue;
        // Locked only now, because app() above takes the same mutex.
        std::lock_guard lock(state_->mutex);
        state_->apps.push_back(app);
        saveAppsLocked();
    }
}

std::string CoreDeviceSettings::executablePath(const PlistDictionary& app) {
    const auto* given = app.find("path");
    std::string folder = given && given->string() ? *given->string() : std::string();
    constexpr std::string_view url = "file://";
    if (folder.starts_with(url)) folder.erase(0, url.size());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With no slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
    // name.
    std::string executable = folder.substr(folder.rfind('/') + 1);
    if (executable.ends_with(".app")) executable.resize(executable.size() - 4);
    return folder + "/" + executable;
}

PlistDictionary CoreDeviceSettings::appEntry(const std::string& name, const std::string& bundle, bool firstParty,
                                             bool removable) {
    // A developer's app lives in its own container and is reported as a
    // file URL, the way its process's executable is found; its bundle and
    // executable are named after the app, in lower case without blanks.
    std::string lower;
    for (const char c : name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Both forms are ones executablePath can read: a plain path for a first-party app, and a file
    // URL with a closing slash for a developer's.
    const std::string path = firstParty ? "/Applications/" + name + ".app"
                                        : "file:///private/var/containers/Bundle/Application/" + bundle + "/" + lower +
                                              ".app/";
    return PlistDictionary{
        {"isRemovable", removable},       {"name", name},
        {"isFirstParty", firstParty},     {"path", path},
        {"bundleIdentifier", bundle},     {"isDeveloperApp", !firstParty},
        {"bundleVersion", "1"},           {"isInternal", false},
        {"isHidden", false},              {"isAppClip", false},
        {"version", "1.0"},
    };
}

// Settings and Safari can't be removed, so a host sees them with includeDefaultApps; Notes and
// Sample need includeRemovableApps. Sample is the only developer app.
std::vector<PlistDictionary> CoreDeviceSettings::defaultApps() {
    return {appEntry("Settings", "com.apple.Preferences", true, false),
            appEntry("Safari", "com.apple.mobilesafari", true, false),
            appEntry("Notes", "com.apple.mobilenotes", true, true),
            appEntry("Sample", "com.example.sample", false, true)};
}

namespace {

// A text size section {"size": {name: {}}} naming one of the accessibility
// sizes, which the device takes only with Larger Accessibility Sizes on.
bool accessibilitySize(const PropertyList& section) {
    const auto* outer = section.dictionary();
    const auto* size = outer ? outer->find("size") : nullptr;
    const auto* names = size ? size->dictionary() : nullptr;
    if (!names) return false;
    // The test is for a name that begins with "accessibility"; the same word further in doesn't
    // count.
    for (const auto& [name, _] : *names)
        if (name.rfind("accessibility", 0) == 0) return true;
    return false;
}

// Works on a copy from section(), so the mutex is free again when the set action goes on to store
// the size.
bool largerSizesOn(const CoreDeviceSettings& settings) {
    const PropertyList section = settings.section(largerSizesKey);
    const auto* values = section.dictionary();
    const auto* enabled = values ? values->find("enabled") : nullptr;
    return enabled && enabled->boolean() && *enabled->boolean();
}

}  // namespace

void serveConfiguration(CoreDeviceFeatureService& service, CoreDeviceSettings settings) {
    for (const auto& action : configurationActions) {
        // A string of its own, which the handlers below copy; they run long after this loop has
        // ended.
        const std::string key = action.key;
        service.on(std::string(actionPrefix) + "get" + action.name, [settings, key](const CoreDeviceRequest&) {
            PlistDictionary output;
            output.set(key, settings.section(key));
            return std::vector<PropertyList>{CoreDeviceFeatureService::output(std::move(output))};
        });
        if (!action.settable) continue;
        // mutable, because setSection changes the captured settings and a lambda's copies are
        // const otherwise. The change still reaches the other handlers through the shared State.
        service.on(std::string(actionPrefix) + "set" + action.name, [settings, key](const CoreDeviceRequest& request) mutable {
            const auto* input = request.input.dictionary();
            const auto* value = input ? input->find(key) : nullptr;
            if (!value)
                return std::vector<PropertyList>{CoreDeviceFeatureService::error("The input is missing " + key + ".")};
            // Checked before anything is stored, so a refused size leaves the old one in place.
            // The larger sizes have to be switched on in an earlier request.
            if (key == "textSize" && accessibilitySize(*value) && !largerSizesOn(settings))
                return std::vector<PropertyList>{
                    CoreDeviceFeatureService::error("Larger Accessibility Sizes are off.")};
            settings.setSection(key, *value);
            return std::vector<PropertyList>{CoreDeviceFeatureService::output(PlistDictionary())};
        });
    }
    // Larger Accessibility Sizes answer and take {"enabled": bool} itself.
    service.on(std::string(actionPrefix) + "getlargeraccessibilitysizesenabled", [settings](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(settings.section(largerSizesKey))};
    });
    service.on(std::string(actionPrefix) + "setlargeraccessibilitysizesenabled",
               [settings](const CoreDeviceRequest& request) mutable {
                   const auto* input = request.input.dictionary();
                   const auto* enabled = input ? input->find("enabled") : nullptr;
                   if (!enabled || !enabled->boolean())
                       return std::vector<PropertyList>{CoreDeviceFeatureService::error("The input is missing enabled.")};
                   // Built anew from the one checked boolean, so other entries in the input aren't
                   // stored.
                   settings.setSection(largerSizesKey, PlistDictionary{{"enabled", *enabled->boolean()}});
                   return std::vector<PropertyList>{CoreDeviceFeatureService::output(PlistDictionary())};
               });
}

// Either function may be empty: without heldStill nothing but the lock stops a turn, and without
// turned nobody is told of it.
void serveDeviceControl(CoreDeviceFeatureService& service, CoreDeviceSettings settings,
                        std::function<bool()> heldStill, std::function<void(const std::string&)> turned) {
    service.on("com.apple.coredevice.feature.remote.devicecontrol.orientation",
               [settings, heldStill, turned](const CoreDeviceRequest& request) mutable {
                   const auto* payload = request.input.dictionary();
                   const auto* rotate = payload ? payload->find("rotate") : nullptr;
                   // The direction is nested, as in {"rotate": {"_0": "left"}}. A missing or
                   // mistyped level ends as an empty direction and so as the error below.
                   const auto* step = rotate && rotate->dictionary() ? rotate->dictionary()->find("_0") : nullptr;
                   const std::string direction = step && step->string() ? *step->string() : "";
                   if (direction != "left" && direction != "right")
                       return std::vector<PropertyList>{CoreDeviceFeatureService::error("Unknown rotation.")};
                   // A device that is locked or held still isn't an error: the request is answered
                   // with the orientation it already has.
                   if (!settings.orientationLocked() && !(heldStill && heldStill())) {
                       const auto current = settings.orientation();
                       const auto at = std::find(turnsLeft.begin(), turnsLeft.end(), current) - turnsLeft.begin();
                       const auto place = at == static_cast<std::ptrdiff_t>(turnsLeft.size()) ? 0 : at;
                       // Three steps left are one step right. From portrait, place 0, left gives
                       // 1, landscapeLeft, and right gives 3, landscapeRight; from place 3 left
                       // gives 4 % 4 = 0, portrait again.
                       const auto next = (place + (direction == "left" ? 1 : 3)) % 4;
                       settings.setOrientation(turnsLeft[static_cast<std::size_t>(next)]);
                       // Called after the new orientation is stored and with the settings' mutex
                       // free, so the function can read the settings itself.
                       if (turned) turned(turnsLeft[static_cast<std::size_t>(next)]);
                   }
                   const auto now = settings.orientation();
                   return std::vector<PropertyList>{PlistDictionary{{"currentDeviceOrientation", now},
                                                                    {"currentDeviceNonFlatOrientation", now},
                                                                    {"currentDeviceOrientationLocked",
                                                                     settings.orientationLocked()}}};
               });
}

namespace {

// The installed apps the options include, as the app service lists them.
std::vector<PlistDictionary> listedApps(const CoreDeviceSettings& settings, const CoreDeviceRequest& request) {
    // Static, so that the reference below has something lasting to bind to when the input isn't a
    // dictionary. No option is then on, and the list comes out empty, as each app needs one of the
    // last two.
    static const PlistDictionary none;
    const auto* options = request.input.dictionary();
    const auto& chosen = options ? *options : none;
    std::vector<PlistDictionary> listed;
    for (const auto& app : settings.apps()) {
        // The conditions add up: a hidden app that is removable needs both includeHiddenApps and
        // includeRemovableApps.
        if (appHas(app, "isAppClip") && !optionSet(chosen, "includeAppClips")) continue;
        if (appHas(app, "isHidden") && !optionSet(chosen, "includeHiddenApps")) continue;
        if (appHas(app, "isInternal") && !optionSet(chosen, "includeInternalApps")) continue;
        const bool removable = appHas(app, "isRemovable");
        if (removable && !optionSet(chosen, "includeRemovableApps")) continue;
        if (!removable && !optionSet(chosen, "includeDefaultApps")) continue;
        // What the installation proxy keeps of the app's Info.plist isn't
        // part of the app service's entry.
        auto entry = app;
        entry.erase("infoURLTypes");
        listed.push_back(std::move(entry));
    }
    return listed;
}

}  // namespace

void serveAppService(CoreDeviceFeatureService& service, CoreDeviceSettings settings, std::size_t batch) {
    service.on("com.apple.coredevice.feature.streamapplist", [settings, batch](const CoreDeviceRequest& request) {
        std::vector<PropertyList::Array> batches;
        for (auto& app : listedApps(settings, request)) {
            // A batch of 0 counts as 1. With a batch of 2, five apps go out as 2, 2 and 1. A batch
            // is opened only when an app is there to go in, so none is empty.
            if (batches.empty() || batches.back().size() >= std::max<std::size_t>(batch, 1)) batches.emplace_back();
            batches.back().push_back(std::move(app));
        }
        return CoreDeviceFeatureService::stream(batches);
    });
    // The same selection as the stream above, answered as one array; with nothing selected the
    // array is empty.
    service.on("com.apple.coredevice.feature.listapps", [settings](const CoreDeviceRequest& request) {
        PropertyList::Array apps;
        for (auto& app : listedApps(settings, request)) apps.push_back(std::move(app));
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(std::move(apps)))};
    });
}

}  // namespace tolvane::appledevice
