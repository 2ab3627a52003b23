/*
 * Keeps a simulated phone's properties, settings, packages, log, messages and sensor values in
 * memory and carries them over restarts in state.json under the home folder. Construction runs in
 * a fixed order: folders, built-in defaults, the stored file laid over them, then a first save.
 * After that one mutex guards the changing state: readers return copies taken under it, and
 * setters change a member and call save() while still holding it. save() rewrites the file, raises
 * the change count and wakes the threads in waitForChange(). Process ids and the network address
 * live in memory only, and device paths are turned into host paths below fsRoot().
 */
#include "PhoneState.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/StoredFile.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

// The fallback keeps only letters and digits, in lower case: "Pixel 9 Pro" becomes "pixel9pro". A
// model without a single one, such as an empty string, becomes "generic", so the properties built
// from this are not blank.
std::string codenameOf(const std::string& model) {
    // "Pixel 9" is "tokay", as the real one; other models get a lower-case
    // word of their own name.
    if (model == "Pixel 9") return "tokay";
    std::string word;
    // The casts matter: isalnum and tolower are undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (char c : model)
        if (std::isalnum(static_cast<unsigned char>(c))) word += char(std::tolower(static_cast<unsigned char>(c)));
    return word.empty() ? "generic" : word;
}

// How long logs grow before the oldest lines go.
constexpr std::size_t logCapacity = 5000;

// The list of a phone with no stored packages; load() replaces it as a whole. The fields are given
// by position, and an entry that stops early leaves the rest at the struct's defaults. The third
// one marks system packages, which uninstall() leaves in place and which get no folder in
// data/data.
std::vector<InstalledPackage> builtInPackages() {
    return {
        {"android", "/system/framework/framework-res.apk", true, "Android System", ""},
        {"com.android.settings", "/system/priv-app/Settings/Settings.apk", true, "Settings", ".Settings"},
        {"com.android.systemui", "/system_ext/priv-app/SystemUI/SystemUI.apk", true, "System UI", ""},
        {"com.google.android.apps.nexuslauncher", "/system_ext/priv-app/NexusLauncher/NexusLauncher.apk", true,
         "Pixel Launcher", ".NexusLauncherActivity"},
        {"com.android.chrome", "/product/app/Chrome/Chrome.apk", true, "Chrome", "com.google.android.apps.chrome.Main",
         "1", "1.0", "24", "35", {"http", "https"}},
        {"com.vantorel.tolvane.testapp", "/data/app/~~tolvane==/com.vantorel.tolvane.testapp-1/base.apk", false,
         "Tolvane Test", ".MainActivity", "1", "1.0", "24", "35", {"tolvanetest"}},
    };
}

// What a phone that just started has logged, up to `startedAt`: the
// system and its services coming up, the launcher starting, the boot done.
std::vector<LogLine> bootLog(double startedAt) {
    // A LogLine without its time, so that the table below needs no clock; the loop adds the times.
    struct Line {
        const char* buffer;
        char priority;
        const char* tag;
        const char* message;
        int pid;
    };
    const Line lines[] = {
        {"main", 'I', "init", "Service 'zygote' (pid 640) started", 1},
        {"main", 'I', "Zygote", "Preloading classes...", 640},
        {"main", 'I', "Zygote", "...preloaded 7738 classes in 612ms.", 640},
        {"main", 'I', "Zygote", "System server process 812 has been created", 640},
        {"system", 'I', "SystemServer", "Entered the Android system server!", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.power.PowerManagerService", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.am.ActivityManagerService$Lifecycle", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.display.DisplayManagerService", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.pm.PackageManagerService", 812},
        {"system", 'I', "PackageManager", "Finished scanning system apps. Time: 1240 ms", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.wm.WindowManagerService", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.input.InputManagerService", 812},
        {"system", 'I', "SystemServiceManager", "Starting com.android.server.location.LocationManagerService$Lifecycle", 812},
        {"system", 'I', "SystemServer", "Making services ready", 812},
        {"system", 'I', "ActivityManager", "System now ready", 812},
        {"main", 'I', "SystemUIService", "Starting SystemUI services", 1187},
        {"system", 'I', "ActivityManager",
         "Start proc 1430:com.google.android.apps.nexuslauncher/u0a150 for top-activity "
         "{com.google.android.apps.nexuslauncher/com.google.android.apps.nexuslauncher.NexusLauncherActivity}",
         812},
        {"system", 'I', "ActivityTaskManager", "Displayed com.google.android.apps.nexuslauncher/.NexusLauncherActivity: +1s210ms", 812},
        {"main", 'I', "WindowManager", "Finished enabling screen", 812},
        {"system", 'I', "ActivityManager", "Boot completed", 812},
        {"main", 'I', "adbd", "adbd started", 1021},
    };
    std::vector<LogLine> log;
    // Lines are a quarter of a second apart and end one step before startedAt: 21 lines begin 5.25
    // s before it and the last is 0.25 s before it, so lines logged from now on carry later times
    // than the boot.
    const double step = 0.25, first = startedAt - step * double(std::size(lines));
    for (std::size_t k = 0; k < std::size(lines); ++k) {
        const auto& l = lines[k];
        log.push_back({l.buffer, l.priority, l.tag, l.message, first + step * double(k), l.pid});
    }
    return log;
}

}  // namespace

// The launcher's number is fixed to agree with the u0a150 in the boot log. Other packages get
// 10201 plus their place in the list, so Chrome, fifth in the built-in list, has 10205. The number
// therefore depends on the list's order, and a name that is not in it gets the one after the last
// package's.
int appUid(const PhoneState& state, std::string_view package) {
    if (package == "com.google.android.apps.nexuslauncher") return 10150;
    const auto packages = state.packages();
    const auto at = std::find_if(packages.begin(), packages.end(), [&](const auto& p) { return p.name == package; });
    return 10201 + int(at - packages.begin());
}

// The lowest layer of the properties: properties() puts the options' values and then the ones set
// at run time over these. The codename goes into the fingerprint, product, device and hardware
// entries alike, so they agree for any model.
std::map<std::string, std::string> builtInProperties(const std::string& model, const std::string& serial) {
    const std::string device = codenameOf(model);
    return {
        {"ro.build.version.release", "15"},
        {"ro.build.version.release_or_codename", "15"},
        {"ro.build.version.sdk", "35"},
        {"ro.build.version.security_patch", "2025-03-05"},
        {"ro.build.id", "AP4A.250305.002"},
        {"ro.build.type", "user"},
        {"ro.build.tags", "release-keys"},
        {"ro.build.characteristics", "nosdcard"},
        {"ro.build.fingerprint", fmt::format("google/{0}/{0}:15/AP4A.250305.002/12737840:user/release-keys", device)},
        {"ro.product.model", model},
        {"ro.product.name", device},
        {"ro.product.device", device},
        {"ro.product.brand", "google"},
        {"ro.product.manufacturer", "Google"},
        {"ro.product.cpu.abi", "x86_64"},
        {"ro.product.locale", "en-US"},
        {"ro.serialno", serial},
        {"ro.boot.serialno", serial},
        {"ro.hardware", device},
        {"ro.sf.lcd_density", "420"},
        {"ro.debuggable", "0"},
        {"ro.secure", "1"},
        {"ro.adb.secure", "1"},
        {"persist.sys.locale", "en-US"},
        {"persist.sys.timezone", "UTC"},
        {"sys.boot_completed", "1"},
        {"dev.bootcomplete", "1"},
        {"init.svc.adbd", "running"},
        {"service.adb.tcp.port", ""},
        {"net.bt.name", "Android"},
    };
}

PhoneState::PhoneState(PhoneOptions options) : options_(std::move(options)) {
    // A phone without a serial gets one from its model's hash, so the same build gives the same
    // model the same serial at each start. The mask keeps 32 bits, which makes it "TV" and exactly
    // eight hex digits.
    if (options_.serial.empty()) options_.serial = "TV" + fmt::format("{:08X}", std::hash<std::string>{}(options_.model) & 0xffffffffu);
    makeOwnerOnlyFolders(options_.home);
    ::chmod(options_.home.c_str(), 0700);
    // The folders device paths lead to through hostPath(). Ones that are already there are left as
    // they are, with their files.
    for (auto folder : {"sdcard", "sdcard/Download", "sdcard/Pictures", "data/local/tmp", "data/data", "system/bin"})
        fs::create_directories(fsRoot() / folder);
    // These must be in place before load(), which overwrites single keys: a setting the stored
    // file lacks keeps the value given here.
    settings_ = {
        {"global", {{"device_name", options_.model}, {"wifi_on", "1"}, {"bluetooth_on", "1"}, {"airplane_mode_on", "0"},
                    {"window_animation_scale", "1.0"}, {"transition_animation_scale", "1.0"},
                    {"animator_duration_scale", "1.0"}, {"stay_on_while_plugged_in", "0"}, {"adb_enabled", "1"}}},
        {"system", {{"accelerometer_rotation", "1"}, {"user_rotation", "0"}, {"font_scale", "1.0"},
                    {"screen_brightness", "128"}}},
        {"secure", {{"android_id", "a1b2c3d4e5f60718"}, {"high_text_contrast_enabled", "0"},
                    {"default_input_method", "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"},
                    {"location_mode", "3"}}},
    };
    packages_ = builtInPackages();
    // load() takes the mutex itself, so the constructor locks only afterwards, for save().
    load();
    // Only a phone with no stored log gets the boot lines; otherwise the stored log goes on. This
    // has to follow load(), as does the count below it.
    if (log_.empty()) log_ = bootLog(now());
    logCount_ = log_.size();
    // Done after load() so that apps installed in an earlier run have their data folders too, not
    // just the built-in one.
    for (const auto& p : packages_)
        if (!p.system) fs::create_directories(fsRoot() / "data/data" / p.name);
    std::lock_guard lock(mutex_);
    save();
}

// Needs no lock: options_ is settled in the constructor and the methods here only read it.
std::string PhoneState::serial() const { return options_.serial; }

// Lays the stored state over the defaults, part by part: a part that is missing or has the wrong
// shape is passed over and leaves its default. A file that is refused is reported on standard
// error, while a file that is simply absent is a normal first start and says nothing.
void PhoneState::load() {
    const auto file = options_.home / "state.json";
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state == StoredFile::State::refused)
        std::cerr << "tolvane-androiddevice: " << stored.sentence(file) << "\n";
    if (stored.state != StoredFile::State::read) return;
    const auto json = readJson(stored.bytes);
    if (!json.is_object()) return;
    std::lock_guard lock(mutex_);
    if (auto p = json.find("properties"); p != json.end() && p->is_object())
        for (auto& [k, v] : p->items())
            if (v.is_string()) setProperties_[k] = v.get<std::string>();
    if (auto s = json.find("settings"); s != json.end() && s->is_object())
        for (auto& [space, values] : s->items())
            if (values.is_object())
                for (auto& [k, v] : values.items())
                    if (v.is_string()) settings_[space][k] = v.get<std::string>();
    // Unlike the settings, the stored list replaces the built-in one instead of being merged with
    // it; otherwise a built-in app that was uninstalled would be back after a restart.
    if (auto p = json.find("packages"); p != json.end() && p->is_array()) {
        packages_.clear();
        for (auto& e : *p) {
            // A missing name yields a null here, which is no string, so the entry is skipped. The
            // test comes first because value("name", "") throws when the name has another type.
            if (!e.is_object() || !e.value("name", nlohmann::json()).is_string()) continue;
            InstalledPackage package{e.value("name", ""), e.value("path", ""), e.value("system", false),
                                     e.value("label", ""), e.value("activity", ""), e.value("versionCode", "1"),
                                     e.value("versionName", "1.0"), e.value("minSdk", "24"), e.value("targetSdk", "35")};
            if (auto schemes = e.find("linkSchemes"); schemes != e.end() && schemes->is_array())
                for (auto& scheme : *schemes)
                    if (scheme.is_string()) package.linkSchemes.push_back(scheme.get<std::string>());
            packages_.push_back(std::move(package));
        }
    }
    if (auto c = json.find("clipboard"); c != json.end() && c->is_string()) clipboard_ = c->get<std::string>();
    // Both coordinates have to be numbers before the get<double>() calls below, which would throw
    // on anything else. The altitude may be missing and then stays unset.
    if (auto l = json.find("location"); l != json.end() && l->is_object() && l->value("latitude", nlohmann::json()).is_number() &&
        l->value("longitude", nlohmann::json()).is_number()) {
        location_ = PhoneLocation{l->at("latitude").get<double>(), l->at("longitude").get<double>(), std::nullopt};
        if (auto a = l->find("altitude"); a != l->end() && a->is_number()) location_->altitude = a->get<double>();
    }
    // Taken only as exactly three numbers, since the array is filled by index.
    if (auto a = json.find("acceleration"); a != json.end() && a->is_array() && a->size() == 3 &&
        std::all_of(a->begin(), a->end(), [](const nlohmann::json& v) { return v.is_number(); }))
        acceleration_ = std::array<double, 3>{(*a)[0].get<double>(), (*a)[1].get<double>(), (*a)[2].get<double>()};
    if (auto b = json.find("battery"); b != json.end() && b->is_object()) {
        // Fields the stored battery lacks come from the options' battery, so an older or partial
        // record still gives a full one.
        const PhoneBattery d = options_.battery;
        battery_ = PhoneBattery{b->value("ac", d.acPowered), b->value("usb", d.usbPowered), b->value("status", d.status),
                                b->value("health", d.health),  b->value("present", d.present), b->value("level", d.level)};
    }
    if (auto m = json.find("sms"); m != json.end() && m->is_array())
        for (auto& e : *m)
            if (e.is_object()) messages_.push_back({e.value("address", ""), e.value("body", ""), e.value("time", 0.0)});
    // The screen's state is held as JSON text and not looked into here; save() parses it again to
    // store it as an object.
    if (auto s = json.find("screen"); s != json.end() && s->is_object()) screenState_ = s->dump();
    if (auto l = json.find("logcat"); l != json.end() && l->is_array())
        for (auto& e : *l) {
            if (!e.is_object()) continue;
            // The priority is stored as a string and its first character is copied out while the
            // temporary string still exists; a line without one counts as 'I'.
            LogLine line{e.value("buffer", "main"), e.value("priority", std::string("I")).c_str()[0], e.value("tag", ""),
                         e.value("message", ""), e.value("time", 0.0), e.value("pid", 0)};
            log_.push_back(std::move(line));
        }
    logCount_ = log_.size();
}

// The caller must hold the mutex: this reads the members and raises the change count without
// locking. It writes the full state each time, so each setter costs a rewrite of the file, log
// included.
void PhoneState::save() const {
    nlohmann::json json;
    json["properties"] = setProperties_;
    json["settings"] = settings_;
    auto& packages = json["packages"] = nlohmann::json::array();
    for (auto& p : packages_)
        packages.push_back({{"name", p.name}, {"path", p.apkPath}, {"system", p.system}, {"label", p.label},
                            {"activity", p.activity}, {"versionCode", p.versionCode}, {"versionName", p.versionName},
                            {"minSdk", p.minSdk}, {"targetSdk", p.targetSdk}, {"linkSchemes", p.linkSchemes}});
    json["clipboard"] = clipboard_;
    // Location, acceleration, battery, messages and screen are written only when there is
    // something to write, so load() finds them missing and leaves them unset. For the battery this
    // keeps the options' values in force.
    if (location_) {
        auto& place = json["location"] = {{"latitude", location_->latitude}, {"longitude", location_->longitude}};
        if (location_->altitude) place["altitude"] = *location_->altitude;
    }
    if (acceleration_) json["acceleration"] = *acceleration_;
    if (battery_)
        json["battery"] = {{"ac", battery_->acPowered}, {"usb", battery_->usbPowered}, {"status", battery_->status},
                           {"health", battery_->health}, {"present", battery_->present}, {"level", battery_->level}};
    if (!messages_.empty()) {
        auto& inbox = json["sms"] = nlohmann::json::array();
        for (auto& m : messages_) inbox.push_back({{"address", m.address}, {"body", m.body}, {"time", m.time}});
    }
    // Parsed so that the file holds an object, not a quoted string; load() accepts only an object.
    if (!screenState_.empty()) json["screen"] = readJson(screenState_);
    auto& lines = json["logcat"] = nlohmann::json::array();
    for (auto& l : log_)
        lines.push_back({{"buffer", l.buffer}, {"priority", std::string(1, l.priority)}, {"tag", l.tag},
                         {"message", l.message}, {"time", l.time}, {"pid", l.pid}});
    writeOwnerOnlyFile(options_.home / "state.json", json.dump(1));
    // Raised after the file is written and under the caller's lock, so a thread that
    // waitForChange() wakes finds both the members and the file up to date.
    ++changes_;
    changed_.notify_all();
}

std::uint64_t PhoneState::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Wakes the waiting threads as save() does, but without writing the file, for a change that is not
// part of the stored state.
void PhoneState::noteChange() {
    std::lock_guard lock(mutex_);
    ++changes_;
    changed_.notify_all();
}

// The caller passes the count it last saw. If changes came in before the call, the counts already
// differ and it returns at once, so none is missed: with 7 seen and two changes since, it returns
// 9. After a timeout the result equals `seen`. The predicate also sends spurious wake-ups back to
// waiting.
std::uint64_t PhoneState::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return changes_ != seen; });
    return changes_;
}

std::optional<PhoneLocation> PhoneState::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void PhoneState::setLocation(PhoneLocation location) {
    std::lock_guard lock(mutex_);
    location_ = location;
    save();
}

std::optional<std::array<double, 3>> PhoneState::acceleration() const {
    std::lock_guard lock(mutex_);
    return acceleration_;
}

void PhoneState::setAcceleration(std::array<double, 3> acceleration) {
    std::lock_guard lock(mutex_);
    acceleration_ = acceleration;
    save();
}

PhoneBattery PhoneState::battery() const {
    std::lock_guard lock(mutex_);
    // Until a battery is set or loaded, the options' one answers; afterwards the set one hides it
    // completely.
    return battery_.value_or(options_.battery);
}

void PhoneState::setBattery(PhoneBattery battery) {
    std::lock_guard lock(mutex_);
    battery_ = battery;
    save();
}

std::vector<PhoneSms> PhoneState::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void PhoneState::receiveSms(PhoneSms message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    save();
}

// Later layers win: the built-in values, then the options' properties, then those set at run time.
// With ro.debuggable "0" built in and "1" in the options, the result is "1" until setProperty()
// gives another.
std::map<std::string, std::string> PhoneState::properties() const {
    auto all = builtInProperties(options_.model, options_.serial);
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : options_.properties) all[k] = v;
    for (auto& [k, v] : setProperties_) all[k] = v;
    // An empty locale, whichever layer it came from, reads as "en-US"; other properties may be
    // empty.
    all["persist.sys.locale"] = all["persist.sys.locale"].empty() ? "en-US" : all["persist.sys.locale"];
    return all;
}

// Looks in the merged map, so it follows the same layers, and leaves the locking to properties().
// A key with an empty value, such as service.adb.tcp.port, gives an empty string; only an unknown
// key gives none.
std::optional<std::string> PhoneState::property(std::string_view key) const {
    auto all = properties();
    auto it = all.find(std::string(key));
    if (it == all.end()) return std::nullopt;
    return it->second;
}

void PhoneState::setProperty(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Kept apart from the other layers, so the file stores just the values set at run time, and a
    // changed model or option still shows in the rest.
    setProperties_[key] = value;
    save();
}

std::optional<std::string> PhoneState::setting(std::string_view space, std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto s = settings_.find(std::string(space));
    // An unknown space and an unknown key both give none. find() is used because operator[] would
    // add the missing entry and cannot be called in a const method.
    if (s == settings_.end()) return std::nullopt;
    auto it = s->second.find(std::string(key));
    if (it == s->second.end()) return std::nullopt;
    return it->second;
}

void PhoneState::putSetting(const std::string& space, const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_[space][key] = value;
    save();
}

bool PhoneState::deleteSetting(const std::string& space, const std::string& key) {
    std::lock_guard lock(mutex_);
    const bool erased = settings_[space].erase(key) > 0;
    // Saves only when something went, so deleting a key that is not there neither rewrites the
    // file nor wakes the waiting threads.
    if (erased) save();
    return erased;
}

std::map<std::string, std::string> PhoneState::settings(std::string_view space) const {
    std::lock_guard lock(mutex_);
    auto s = settings_.find(std::string(space));
    return s == settings_.end() ? std::map<std::string, std::string>{} : s->second;
}

std::vector<InstalledPackage> PhoneState::packages() const {
    std::lock_guard lock(mutex_);
    return packages_;
}

std::optional<InstalledPackage> PhoneState::package(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (auto& p : packages_)
        if (p.name == name) return p;
    return std::nullopt;
}

void PhoneState::install(InstalledPackage package) {
    std::lock_guard lock(mutex_);
    // An installed package of the same name goes first, so names stay unique and an update
    // replaces every field. The new entry lands at the end of the list, which is also the place
    // appUid() counts from. The move must come after this, as the test reads package.name.
    std::erase_if(packages_, [&](const InstalledPackage& p) { return p.name == package.name; });
    packages_.push_back(std::move(package));
    save();
}

bool PhoneState::uninstall(std::string_view name) {
    std::lock_guard lock(mutex_);
    // System packages are kept, so false means either that the name is unknown or that it belongs
    // to the system.
    const auto removed = std::erase_if(packages_, [&](const InstalledPackage& p) { return p.name == name && !p.system; });
    if (removed) save();
    return removed > 0;
}

std::string PhoneState::networkAddress() const {
    std::lock_guard lock(mutex_);
    return networkAddress_;
}

// Neither saved nor counted as a change: the address holds for this run only and has to be set
// again after a start.
void PhoneState::setNetworkAddress(std::string address) {
    std::lock_guard lock(mutex_);
    networkAddress_ = std::move(address);
}

std::string PhoneState::clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

void PhoneState::setClipboard(std::string text) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(text);
    save();
}

// Replaces the log with a fresh boot that ends now. The count grows by the new lines instead of
// starting over, so a reader comparing counts sees them as new: 40 becomes 61.
void PhoneState::restartLog() {
    std::lock_guard lock(mutex_);
    log_ = bootLog(now());
    logCount_ += log_.size();
    save();
}

void PhoneState::log(LogLine line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
    ++logCount_;
    // Drops the oldest lines beyond the capacity: with 5001 lines, one goes. After a load of a
    // longer log, the first new line cuts it down in one step.
    if (log_.size() > logCapacity) log_.erase(log_.begin(), log_.begin() + std::ptrdiff_t(log_.size() - logCapacity));
    save();
}

// Copies the lines of the named buffers, oldest first and in the order they were logged across
// buffers. An empty list of buffers gives no lines.
std::vector<LogLine> PhoneState::logLines(const std::vector<std::string>& buffers) const {
    std::lock_guard lock(mutex_);
    std::vector<LogLine> out;
    for (auto& l : log_)
        if (std::find(buffers.begin(), buffers.end(), l.buffer) != buffers.end()) out.push_back(l);
    return out;
}

// Other buffers keep their lines, and logCount_ stays as it is, since it counts lines added and
// not lines held. If this empties the log and nothing is logged afterwards, the next start fills
// it with boot lines.
void PhoneState::clearLog(const std::vector<std::string>& buffers) {
    std::lock_guard lock(mutex_);
    std::erase_if(log_, [&](const LogLine& l) { return std::find(buffers.begin(), buffers.end(), l.buffer) != buffers.end(); });
    save();
}

// Not the log's length: it starts as that and then rises with each added line, even when old ones
// are dropped. With 5000 lines held and one more logged, the count goes to 5001 while the length
// stays 5000.
std::size_t PhoneState::logCount() const {
    std::lock_guard lock(mutex_);
    return logCount_;
}

int PhoneState::newPid() {
    std::lock_guard lock(mutex_);
    return ++lastPid_;
}

// Draws from the same counter as newPid(), so the two never hand out the same number in one run,
// and notes the uid for uidOfPid().
int PhoneState::newAppPid(int uid) {
    std::lock_guard lock(mutex_);
    appUids_[++lastPid_] = uid;
    return lastPid_;
}

// None for a number that newPid() gave out, as only newAppPid() records a uid. Entries are not
// removed here, so a number still has its uid after its process has ended.
std::optional<int> PhoneState::uidOfPid(int pid) const {
    std::lock_guard lock(mutex_);
    const auto found = appUids_.find(pid);
    if (found == appUids_.end()) return std::nullopt;
    return found->second;
}

// Seconds since the system clock's epoch, with fractions; the boot log's times are in the same
// unit. The wall clock can be set back, so later calls may give smaller values.
double PhoneState::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string PhoneState::screenState() const {
    std::lock_guard lock(mutex_);
    return screenState_;
}

// The text has to be a JSON object to survive a restart: save() parses it and load() takes back
// nothing else. An empty text leaves the screen out of the file.
void PhoneState::setScreenState(std::string json) {
    std::lock_guard lock(mutex_);
    screenState_ = std::move(json);
    save();
}

// Maps an absolute device path to the host file that stands for it, whether or not that file
// exists; relative and empty paths give none. Empty parts and "." are dropped, so
// "/sdcard//Download/./a.txt" leads to sdcard/Download/a.txt below fsRoot(), and "/" to fsRoot()
// itself.
std::optional<fs::path> PhoneState::hostPath(std::string_view devicePath) const {
    if (devicePath.empty() || devicePath.front() != '/') return std::nullopt;
    fs::path relative;
    std::string_view rest = devicePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        // Without another slash this was the last part, and the emptied rest ends the loop.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // Refused instead of resolved, so the joined path cannot climb above fsRoot(); even
        // "/sdcard/../data" gives none.
        if (part == "..") return std::nullopt;
        relative /= std::string(part);
    }
    // /storage/emulated/0 and /sdcard are one folder, as on the phone.
    auto text = relative.generic_string();
    // The prefix has 18 characters and its slash is the 19th, so cutting at 19 leaves "Download/a"
    // of "storage/emulated/0/Download/a". The slash must go, because joining an absolute path
    // would discard "sdcard". For the bare folder min() cuts at 18 and leaves nothing, where 19
    // would make substr throw. Testing with the slash keeps "storage/emulated/01" out.
    if (text == "storage/emulated/0" || text.rfind("storage/emulated/0/", 0) == 0)
        relative = fs::path("sdcard") / text.substr(std::min(text.size(), std::size_t(19)));
    return fsRoot() / relative;
}

}  // namespace tolvane::androiddevice
