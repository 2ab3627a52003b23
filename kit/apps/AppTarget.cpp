/*
 * Turns one device into the commands that install, launch, uninstall and list apps on it, choosing
 * between adb, simctl and devicectl. A target built from a device record takes its platform, adb
 * serial and any offline message from the record once, at construction. The operations first
 * refuse an unreachable Android device, then test for an adb serial, then for a simulator, and
 * treat what remains as a physical Apple device. Installing an .apk takes extra steps, because the
 * name of the installed package has to be found separately.
 */
#include "apps/AppTarget.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "android/ADB.h"
#include "android/AndroidLauncher.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/Shell.h"
#include "simulator/Simctl.h"

namespace tolvane {

namespace {

namespace fs = std::filesystem;

constexpr double packageListTimeout = 30;
constexpr double apkInstallTimeout = 600;
constexpr double apkUninstallTimeout = 90;
constexpr double aapt2Timeout = 30;
constexpr double simulatorLaunchTimeout = 60;
constexpr double deviceAppsTimeout = 120;

// The platform a record's simulator part names, when it names one.
std::optional<SimulatorPlatform> simulatorPartPlatform(const DeviceRecord& device) {
    if (!device.simulator) return std::nullopt;
    // A product family, when present, settles the answer; the runtime identifier is read only when
    // there is none.
    if (device.simulator->productFamily) return simulatorPlatformFromProductFamily(*device.simulator->productFamily);
    return simulatorPlatformFromRuntimeIdentifier(device.simulator->runtimeIdentifier);
}

// The simulator part of the record wins over the device's own class and product type. Whatever
// nothing here recognises counts as iOS.
SimulatorPlatform platformOf(const DeviceRecord& device) {
    if (auto platform = simulatorPartPlatform(device)) return *platform;
    if (device.isWatch()) return SimulatorPlatform::watchOS;
    if (device.isTV()) return SimulatorPlatform::tvOS;
    if (device.deviceClass == "RealityDevice" || (device.productType && device.productType->starts_with("RealityDevice")))
        return SimulatorPlatform::visionOS;
    return SimulatorPlatform::iOS;
}

// Nothing is returned for a device that isn't Android or is ready for adb. Being connected isn't
// enough: an emulator also needs a serial and a phone an active link, otherwise there is no
// address to send commands to.
std::optional<AgentText> offlineText(const DeviceRecord& device) {
    if (!device.isAndroid()) return std::nullopt;
    const bool emulatorSerial = device.emulator && device.emulator->serial;
    const bool phoneLink = device.androidPhone && device.androidPhone->activeLink();
    if (device.isConnected() && (emulatorSerial || phoneLink)) return std::nullopt;
    if (device.isAndroidPhone()) return AgentText(DeviceFiles::notReadyMessage(device));
    return AgentText(LocalizedString("Start %@ first.", {device.name}));
}

struct PlatformWords {
    SimulatorPlatform platform;
    const char* word;
    const char* simulatorSDK;
    const char* deviceSDK;
};

constexpr std::array<PlatformWords, 4> platformWords{{
    {SimulatorPlatform::iOS, "iOS", "iphonesimulator", "iphoneos"},
    {SimulatorPlatform::watchOS, "watchOS", "watchsimulator", "watchos"},
    {SimulatorPlatform::tvOS, "tvOS", "appletvsimulator", "appletvos"},
    {SimulatorPlatform::visionOS, "visionOS", "xrsimulator", "xros"},
}};

const PlatformWords& wordsFor(SimulatorPlatform platform) {
    for (const auto& words : platformWords)
        if (words.platform == platform) return words;
    // A platform without a row gets the iOS words, so callers can rely on a valid reference.
    return platformWords.front();
}

// Both tests are needed: X_OK also succeeds for a directory that can be searched. With the error
// code, a path that can't be read answers false instead of throwing.
bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The package-manager failure codes, in the order they are looked for, and
// the advice each stands for.
struct InstallHint {
    const char* code;
    const char* text;
};

constexpr std::array<InstallHint, 5> installHints{{
    {"INSTALL_FAILED_USER_RESTRICTED",
     "The phone refused the install. On Xiaomi, Redmi and POCO phones, turn on Settings \u203A Additional settings "
     "\u203A Developer options \u203A Install via USB (it asks you to sign in to a Mi account); elsewhere, accept the "
     "install prompt on the phone."},
    {"INSTALL_FAILED_UPDATE_INCOMPATIBLE",
     "An app with this package name is installed already, signed with another key: uninstall it first "
     "(uninstall_app), then install again."},
    {"INSTALL_FAILED_VERSION_DOWNGRADE",
     "A newer version of this app is installed: uninstall it first (uninstall_app), then install again."},
    {"INSTALL_PARSE_FAILED_NO_CERTIFICATES",
     "The .apk isn't signed (a Release build without a signing config): build Debug, or give the release build type "
     "a signingConfig."},
    {"INSTALL_FAILED_INSUFFICIENT_STORAGE", "The device doesn't have enough free space for this app."},
}};

}  // namespace

// Sets only the identifier and the simulator flag; the platform, adb serial and offline message
// keep their defaults.
AppTarget::AppTarget(std::string udid_, bool isSimulator_) : udid(std::move(udid_)), isSimulator(isSimulator_) {}

AppTarget::AppTarget(const DeviceRecord& device)
    : udid(device.udid.text()),
      isSimulator(device.isSimulator()),
      platform(platformOf(device)),
      androidSerial(device.androidSerial()),
      offlineAndroid(offlineText(device)) {}

// The form xcodebuild takes after -destination: "platform=watchOS Simulator,id=<udid>" for a watch
// simulator, plain "id=<udid>" for a physical device.
std::string AppTarget::destination() const {
    if (isSimulator) return std::string("platform=") + wordsFor(platform).word + " Simulator,id=" + udid;
    return "id=" + udid;
}

std::string AppTarget::sdk() const {
    const auto& words = wordsFor(platform);
    return isSimulator ? words.simulatorSDK : words.deviceSDK;
}

namespace {

// Must run before the choice of tool. An offline Android target may have no serial, and would then
// fall through to simctl or devicectl with an identifier those tools don't know.
void requireReachable(const AppTarget& target) {
    if (target.offlineAndroid) throw TolvaneError(*target.offlineAndroid);
}

}  // namespace

// For an .apk, an empty result means the install succeeded but the package name couldn't be
// determined; failures are thrown.
std::optional<std::string> AppTarget::install(const std::string& path) const {
    requireReachable(*this);
    if (androidSerial) return installAPK(path, *androidSerial);
    if (isSimulator) return Simctl::install(udid, path);
    return DeviceCtl::install(udid, path);
}

void AppTarget::launch(const std::string& bundleID) const {
    requireReachable(*this);
    if (androidSerial) {
        // Only the displayed name changes: "Pixel_8" is shown as "Pixel 8", while adb is still
        // addressed by the serial.
        auto displayName = udid;
        std::replace(displayName.begin(), displayName.end(), '_', ' ');
        AndroidLauncher::startLauncherActivity(bundleID, displayName, *androidSerial);
    } else if (isSimulator) {
        // Without the terminate flag, an app already running would not be started afresh.
        Simctl::run({"launch", "--terminate-running-process", udid, bundleID}, simulatorLaunchTimeout, std::nullopt,
                    simctlChildEnvironment({}));
    } else {
        DeviceCtl::launch(udid, bundleID, true);
    }
}

void AppTarget::uninstall(const std::string& bundleID) const {
    requireReachable(*this);
    if (androidSerial)
        ADB::run({"uninstall", bundleID}, *androidSerial, AndroidSDK::locate(), apkUninstallTimeout);
    else if (isSimulator)
        Simctl::uninstall(udid, bundleID);
    else
        DeviceCtl::uninstall(udid, bundleID);
}

std::vector<DeviceCtl::AppInfo> AppTarget::apps() const {
    requireReachable(*this);
    if (androidSerial) return AndroidLauncher::launcherApps(*androidSerial);
    if (isSimulator) return Simctl::apps(udid);
    return DeviceCtl::appInfos(
        DeviceCtl::run({"device", "info", "apps", "--device", udid, "--include-all-apps"}, deviceAppsTimeout));
}

// ---- Android ---------------------------------------------------------------------------

std::optional<std::string> AppTarget::installAPK(const std::string& path, const std::string& serial) {
    // Compared in lower case, so "App.APK" is accepted too.
    if (!text::lowercased(path).ends_with(".apk"))
        throw TolvaneError(AgentText(LocalizedString(
            "An Android device installs an .apk (build one with ./gradlew assembleDebug: app/build/outputs/apk/debug/).")));
    std::error_code error;
    if (!fs::exists(path, error)) throw TolvaneError(AgentText(LocalizedString("No file at %@", {path})));

    // What was installed before tells the new package apart when aapt2 can't.
    const auto before = [&]() -> std::optional<std::set<std::string>> {
        try {
            return installedPackages(serial);
        } catch (const CancellationError&) {
            // Caught ahead of the general handler, which would otherwise swallow the cancellation
            // and let the install start.
            throw;
        } catch (const std::exception&) {
            // The install goes on without it.
            return std::nullopt;
        }
    }();

    const auto sdk = AndroidSDK::locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    try {
        // -r replaces an installed app and keeps its data; -t admits packages marked test-only.
        ADB::run({"install", "-r", "-t", path}, serial, sdk, apkInstallTimeout);
    } catch (const ADB::Failure& failure) {
        // A recognised failure code becomes advice; any other failure goes on unchanged.
        if (auto hint = installFailureHint(failure)) throw *hint;
        throw;
    }

    // The install has succeeded by now. Reading the name from the file comes first because it also
    // works for a reinstall, which adds no package to the list.
    if (auto package = apkPackageName(path)) return package;
    if (!before) return std::nullopt;
    try {
        const auto after = installedPackages(serial);
        std::vector<std::string> added;
        // Both sets are sorted, as set_difference requires. Before {a, b} and after {a, b, c}
        // gives c. A reinstall gives nothing and two additions are ambiguous, so neither yields a
        // name.
        std::set_difference(after.begin(), after.end(), before->begin(), before->end(), std::back_inserter(added));
        if (added.size() == 1) return added.front();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Unknown, then.
    }
    return std::nullopt;
}

// Takes the name from lines such as "package:com.example.app" and skips lines without that prefix.
std::set<std::string> AppTarget::installedPackages(const std::string& serial) {
    const auto answer = ADB::shell(serial, "pm list packages", AndroidSDK::locate(), packageListTimeout);
    std::set<std::string> packages;
    std::size_t start = 0;
    while (start < answer.size()) {
        auto end = answer.find('\n', start);
        // A last line without a line break still counts: end becomes the size, and start then
        // passes it and ends the loop.
        if (end == std::string::npos) end = answer.size();
        const std::string_view line = std::string_view(answer).substr(start, end - start);
        if (line.starts_with("package:")) {
            auto name = text::trimmedSpacesAndTabs(line.substr(8));
            // A line break of the device's shell is "\r\n".
            while (!name.empty() && name.back() == '\r') name.remove_suffix(1);
            // Trimmed again because removing the "\r" can expose spaces that stood before it.
            name = text::trimmedSpacesAndTabs(name);
            if (!name.empty()) packages.insert(std::string(name));
        }
        start = end + 1;
    }
    return packages;
}

// Asks the SDK's aapt2 for the name. Every obstacle, from a missing tool to a failed run, gives an
// empty result instead of an error, so the caller can fall back to comparing package lists.
std::optional<std::string> AppTarget::apkPackageName(const std::string& path) {
    const auto sdk = AndroidSDK::locate();
    if (!sdk.adb) return std::nullopt;
    // Two levels up from adb is the SDK folder: /sdk/platform-tools/adb leads to /sdk/build-tools.
    const auto buildTools = fs::path(*sdk.adb).parent_path().parent_path() / "build-tools";

    std::vector<std::string> versions;
    std::error_code error;
    // A missing folder sets the error code and leaves the list empty.
    for (fs::directory_iterator entry(buildTools, error), end; !error && entry != end; entry.increment(error))
        versions.push_back(entry->path().filename().string());
    // Highest version first. Plain text order would put 9.0.0 ahead of 35.0.0.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const std::string& a, const std::string& b) { return text::compareNumeric(a, b) > 0; });

    std::optional<fs::path> aapt2;
    for (const auto& version : versions) {
        // A version folder without a runnable aapt2 is passed over for the next lower one.
        if (auto candidate = buildTools / version / "aapt2"; isExecutableFile(candidate)) {
            aapt2 = candidate;
            break;
        }
    }
    if (!aapt2) return std::nullopt;

    Shell::Output output;
    try {
        output = Shell::run(aapt2->string(), {"dump", "packagename", path}, std::nullopt, aapt2Timeout, std::nullopt,
                            false, std::nullopt, nullptr);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A run that failed, timed out or was cancelled may have left partial output, so none of it is
    // used.
    if (output.status != 0 || output.timedOut || this_task::isCancelled()) return std::nullopt;
    auto name = text::trimmed(output.stdoutText());
    // A package name has no spaces; text containing one is some other message.
    if (name.empty() || name.find(' ') != std::string::npos) return std::nullopt;
    return name;
}

// Searches the output and the message together, and the first table row found wins. Output
// containing "INSTALL_FAILED_VERSION_DOWNGRADE" gives the advice to uninstall the newer app first.
std::optional<TolvaneError> AppTarget::installFailureHint(const ADB::Failure& failure) {
    const std::string searched = failure.output() + failure.message();
    for (const auto& hint : installHints)
        if (searched.find(hint.code) != std::string::npos) return TolvaneError(AgentText(LocalizedString(hint.text)));
    return std::nullopt;
}

}  // namespace tolvane
