/*
 * Builds one common record from a simulator, an emulator, an Android phone, a paired watch or a
 * TV, and answers questions about it. The constructors and factories fill the shared fields and
 * keep the source in its own optional; the later methods look at which optional is set before they
 * fall back to the device class or product type. The probe is read together with that: isChecked()
 * tells whether a verdict is ready, and issue() ranks the possible problems and returns the first.
 * Watch and TV records must be rebuilt through their factories for reachability and probe to stay
 * in step.
 */
#include "devices/DeviceRecord.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "foundation/Hashing.h"
#include "foundation/Text.h"

namespace tolvane {
namespace {

// An absent text starts with nothing, so it gives false.
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->starts_with(prefix);
}

// The product types of devices with a Home button.
constexpr std::array<std::string_view, 39> homeButtonTypes{
    "iPhone8,1",  "iPhone8,2",  "iPhone8,4",  "iPhone9,1",  "iPhone9,2",  "iPhone9,3",  "iPhone9,4",
    "iPhone10,1", "iPhone10,2", "iPhone10,4", "iPhone10,5", "iPhone12,8", "iPhone14,6", "iPad5,1",
    "iPad5,2",    "iPad5,3",    "iPad5,4",    "iPad6,3",    "iPad6,4",    "iPad6,7",    "iPad6,8",
    "iPad6,11",   "iPad6,12",   "iPad7,1",    "iPad7,2",    "iPad7,3",    "iPad7,4",    "iPad7,5",
    "iPad7,6",    "iPad7,11",   "iPad7,12",   "iPad11,1",   "iPad11,2",   "iPad11,3",   "iPad11,4",
    "iPad11,6",   "iPad11,7",   "iPad12,1",   "iPad12,2",
};

}  // namespace

DeviceRecord::DeviceRecord(const SimulatorInfo& sim) : DeviceRecord(sim.udid, sim.name) {
    productType = sim.modelIdentifier;
    osVersion = sim.osVersion;
    simulator = sim;
    // The runtime identifier is consulted only when there is no product family. If the chosen
    // source gives no platform, iOS is assumed below.
    auto platform = sim.productFamily ? simulatorPlatformFromProductFamily(*sim.productFamily)
                                      : simulatorPlatformFromRuntimeIdentifier(sim.runtimeIdentifier);
    switch (platform.value_or(SimulatorPlatform::iOS)) {
        case SimulatorPlatform::watchOS: deviceClass = "Watch"; break;
        case SimulatorPlatform::tvOS: deviceClass = "AppleTV"; break;
        case SimulatorPlatform::visionOS: deviceClass = "RealityDevice"; break;
        case SimulatorPlatform::iOS:
            deviceClass = (sim.productFamily == "iPad" || startsWith(sim.modelIdentifier, "iPad")) ? "iPad" : "iPhone";
            break;
    }
}

// The AVD name takes the place of the UDID. The class tests run from special to general, so a
// watch or TV is never classed by its tablet check.
DeviceRecord::DeviceRecord(const AndroidEmulator& emu) : DeviceRecord(emu.avdName, emu.name) {
    productType = emu.deviceName;
    osVersion = emu.osVersion;
    emulator = emu;
    if (emu.isWearOS)
        deviceClass = "Wear OS watch";
    else if (emu.isAndroidTV)
        deviceClass = "Android TV";
    else if (emu.isTablet())
        deviceClass = "Android tablet";
    else
        deviceClass = "Android phone";
}

DeviceRecord::DeviceRecord(const AndroidPhone& phone) : DeviceRecord(phone.id, "") {
    // An empty device name counts as none, and the model name is used. The name is set here
    // because `phone` must be examined first.
    name = (phone.deviceName && !phone.deviceName->empty()) ? *phone.deviceName : phone.modelName();
    productType = phone.model;
    osVersion = phone.androidVersion;
    androidPhone = phone;
    if (phone.watchBuild)
        deviceClass = "Wear OS watch";
    else if (phone.tvBuild)
        deviceClass = "Android TV";
    else if (phone.isTablet())
        deviceClass = "Android tablet";
    else
        deviceClass = "Android phone";
}

DeviceRecord DeviceRecord::pairedWatch(const std::string& udid, const DeviceRecord* existing,
                                       const CoreDeviceInfo* coreDevice,
                                       const std::vector<std::pair<std::string, PairedWatch>>& pairings,
                                       bool devicectlMissing) {
    // Works on a copy, so `existing` stays as it was and fields not set below, such as the USB id,
    // carry over.
    DeviceRecord record = existing ? *existing : DeviceRecord(udid, "Apple Watch");
    const PairedWatch* first = pairings.empty() ? nullptr : &pairings.front().second;
    // Takes the CoreDevice value when present, else that of the first pairing; later pairings only
    // add phone names.
    auto pick = [&](const std::optional<std::string>& listed, const std::optional<std::string>& named) {
        return listed ? listed : named;
    };
    auto name = pick(coreDevice ? coreDevice->name : std::nullopt, first ? first->name : std::nullopt);
    // An empty CoreDevice name is still the one picked: the record then keeps its current name and
    // doesn't try the pairing's.
    if (name && !name->empty()) record.name = *name;
    if (auto productType = pick(coreDevice ? coreDevice->productType : std::nullopt,
                                first ? first->productType : std::nullopt))
        record.productType = productType;
    if (auto osVersion = pick(coreDevice ? coreDevice->osVersion : std::nullopt, first ? first->osVersion : std::nullopt))
        record.osVersion = osVersion;
    record.deviceClass = "Watch";

    // Phone names as texts, not bytes: two that differ only in how an
    // accented letter is composed are one phone, and the order is that of
    // their composed forms.
    std::vector<std::pair<std::string, std::string>> phones;  // composed form, name as given
    for (const auto& pairing : pairings) phones.emplace_back(text::nfc(pairing.first), pairing.first);
    // Sorting puts equal composed forms side by side, which std::unique needs. Being stable, it
    // keeps the spelling listed first among equals.
    std::stable_sort(phones.begin(), phones.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    phones.erase(std::unique(phones.begin(), phones.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 phones.end());
    WatchStatus status;
    status.pairedWithMac = coreDevice && coreDevice->paired;
    status.reachable = coreDevice && coreDevice->watchReachable();
    // When CoreDevice did list the watch, its details are at hand and a missing devicectl no
    // longer matters.
    status.needsXcode = devicectlMissing && !coreDevice;
    for (auto& phone : phones) status.phones.push_back(std::move(phone.second));
    record.watch = std::move(status);
    record.coreDeviceWiFi = record.watch->reachable;
    // A probe kept from an earlier connection would make isChecked() true as soon as the watch
    // came back, before a new probe had run.
    if (!record.coreDeviceWiFi) record.probe.reset();
    return record;
}

DeviceRecord DeviceRecord::tvRecord(const DeviceRecord* existing, const CoreDeviceInfo& coreDevice) {
    DeviceRecord record = existing ? *existing : DeviceRecord(coreDevice.udid, "Apple TV");
    // As with watches, missing or empty details leave what the record already had.
    if (coreDevice.name && !coreDevice.name->empty()) record.name = *coreDevice.name;
    if (coreDevice.productType) record.productType = coreDevice.productType;
    if (coreDevice.osVersion) record.osVersion = coreDevice.osVersion;
    record.deviceClass = "AppleTV";
    record.tv = TVStatus{coreDevice.paired, coreDevice.tvReachable(), coreDevice.identifier};
    record.coreDeviceWiFi = record.tv->reachable;
    if (!record.coreDeviceWiFi) record.probe.reset();
    return record;
}

bool DeviceRecord::isWatch() const {
    // Any one sign is enough, so a watch is recognised without pairing details. The class is
    // compared whole: "Wear OS watch" doesn't match, and wearOS() tells those.
    return watch.has_value() || deviceClass == "Watch" || DeviceCatalog::isWatch(productType);
}

bool DeviceRecord::isTV() const {
    return tv.has_value() || deviceClass == "AppleTV" || DeviceCatalog::isTV(productType);
}

bool DeviceRecord::isVision() const {
    return deviceClass == "RealityDevice" || DeviceCatalog::isVision(productType);
}

bool DeviceRecord::canBeShaken() const {
    // Android is settled here: an emulator of any kind can be shaken, a real phone can't. The form
    // checks below apply to the rest, simulators included.
    if (isAndroid()) return isEmulator();
    return !isWatch() && !isTV() && !isVision();
}

bool DeviceRecord::isIPad() const { return deviceClass == "iPad" || startsWith(productType, "iPad"); }

bool DeviceRecord::isAndroidTV() const {
    return (emulator && emulator->isAndroidTV) || (androidPhone && androidPhone->tvBuild);
}

bool DeviceRecord::isTablet() const {
    if (isIPad()) return true;
    // The TV test is needed because an emulated TV could also pass isTablet().
    if (emulator && !emulator->isAndroidTV && emulator->isTablet()) return true;
    return androidPhone && androidPhone->isTablet();
}

bool DeviceRecord::isUSB() const { return usbDeviceID.has_value() || (androidPhone && androidPhone->isUSB()); }

bool DeviceRecord::isConnected() const {
    // The first kind that is set decides alone. An emulator must also have a serial, because being
    // booted without one leaves androidSerial() nothing to return.
    if (simulator) return simulator->state == SimulatorState::booted;
    if (emulator) return emulator->state == AndroidEmulator::State::booted && emulator->serial.has_value();
    if (androidPhone) return !androidPhone->links.empty();
    if (usbDeviceID || networkDeviceID) return true;
    return coreDeviceWiFi;
}

bool DeviceRecord::isRunning() const {
    // Unlike isConnected(), this includes booting: a simulator that is starting up is running but
    // not connected. Real devices give false.
    if (simulator) return simulator->state == SimulatorState::booting || simulator->state == SimulatorState::booted;
    if (emulator) return emulator->state != AndroidEmulator::State::shutdown;
    return false;
}

bool DeviceRecord::isNetworkAddress(std::string_view text) {
    // One of the three characters anywhere is enough; a UDID of only hex digits and dashes has
    // none.
    return text.find_first_of(":@.") != std::string_view::npos;
}

bool DeviceRecord::isUnpairedNetworkDevice() const {
    return !isSimulator() && !isEmulator() && !isAndroid() && !isCableless() && !usbDeviceID &&
           isNetworkAddress(udid.text());
}

bool DeviceRecord::isChecked() const {
    // For these no probe is awaited, so they count as checked at once.
    if ((isCableless() && !isConnected()) || isUnpairedNetworkDevice() || isVirtual() || isAndroidPhone())
        return true;
    if (probe) return true;
    // An OS problem is already a verdict, so the device needn't wait for a probe.
    return DeviceSupport::osIssue(osVersion).has_value();
}

bool DeviceRecord::isKnown() const {
    if (androidPhone) {
        auto state = androidPhone->state();
        // Still connecting means nothing is settled; online means known once the version has been
        // read. In other states the state itself is the answer.
        if (state == AndroidPhone::State::connecting) return false;
        if (state == AndroidPhone::State::online) return osVersion.has_value();
        return true;
    }
    if ((isCableless() && !isConnected()) || isUnpairedNetworkDevice()) return true;
    // A version alone isn't enough: isChecked() must also hold. An emulator may lack a version,
    // while other devices without one stay unknown.
    if (osVersion || isEmulator()) return isChecked();
    return false;
}

bool DeviceRecord::canBeDefault() const {
    if (androidPhone) return androidPhone->state() == AndroidPhone::State::online;
    if (isCableless() || isVirtual()) return isConnected();
    // Other real devices may be the default even while disconnected.
    return true;
}

bool DeviceRecord::hasTooOldOS() const {
    // The argument doesn't matter for this case, since too old is tested before too new. An
    // unpaired network device returns its pairing issue earlier, so it gives false here even with
    // an old OS.
    auto problem = issue(false);
    return problem && problem->is(DeviceIssue::Case::osTooOld);
}

bool DeviceRecord::rotates() const {
    return !(isWatch() || isTV() || isAndroidTV() || isVision());
}

bool DeviceRecord::hasHomeButton() const {
    // Matches the whole product type: "iPhone14,6" is listed and "iPhone14,5" isn't. A new model
    // with a Home button needs its own entry.
    return productType &&
           std::find(homeButtonTypes.begin(), homeButtonTypes.end(), *productType) != homeButtonTypes.end();
}

std::optional<std::string> DeviceRecord::androidSerial() const {
    if (emulator && emulator->serial) return emulator->serial;
    if (androidPhone) {
        // A phone without an active link gives no serial, even if it has been seen before.
        if (auto link = androidPhone->activeLink()) return link->serial;
    }
    return std::nullopt;
}

std::optional<Clock::WallTime> DeviceRecord::lastUsedAt() const {
    if (simulator && simulator->lastUsedAt) return simulator->lastUsedAt;
    // An emulator's empty value is returned as it is.
    if (emulator) return emulator->lastUsedAt;
    return std::nullopt;
}

std::int64_t DeviceRecord::osMajor() const {
    if (!osVersion) return 0;
    // 0 stands for both a missing version and one whose major number can't be read, so callers
    // comparing versions must allow for it.
    return DeviceSupport::majorVersion(*osVersion).value_or(0);
}

std::optional<std::string> DeviceRecord::marketingName() const {
    if (androidPhone) {
        if (androidPhone->marketName) return androidPhone->marketName;
        if (auto model = DeviceCatalog::androidModel(androidPhone->model, androidPhone->codename)) return model->name;
        // Returns here so that an Android model is never looked up in the catalogue by product
        // type.
        return std::nullopt;
    }
    if (auto model = DeviceCatalog::model(productType)) return model->name;
    return DeviceCatalog::displayDeviceName(productType);
}

std::optional<DeviceCatalog::WearOSShape> DeviceRecord::wearOS() const {
    using Shape = DeviceCatalog::WearOSShape;
    if (emulator && emulator->isWearOS) return emulator->hasRoundScreen ? Shape::round : Shape::square;
    if (androidPhone && androidPhone->watchBuild)
        return (androidPhone->display && !androidPhone->display->isRound) ? Shape::square : Shape::round;
    return std::nullopt;
}

std::optional<DeviceIssue> DeviceRecord::issue(bool allowingNewerOS) const {
    using Case = DeviceIssue::Case;
    // A phone's own verdict is final, and the checks below never see it.
    if (androidPhone) return androidPhone->issue();
    if (emulator && emulator->notInADB)
        return DeviceIssue::emulatorNotInADB(*emulator->notInADB, emulator->restartADB.value_or(std::string()));
    if (emulator && emulator->unidentified) return DeviceIssue::unknown(*emulator->unidentified);
    // Emulators without either problem end here, before the checks on OS versions and probes.
    if (isAndroid()) return std::nullopt;

    // A watch or a TV that is too old says so before anything about pairing.
    auto tooOld = [&]() -> std::optional<DeviceIssue> {
        auto os = DeviceSupport::osIssue(osVersion);
        if (os && os->is(Case::osTooOld)) return os;
        return std::nullopt;
    };
    if (watch) {
        // Within each block the order is the order of repair: version, then pairing, then
        // reachability. A watch that passes them all goes on to the probe checks below.
        if (auto old = tooOld()) return old;
        if (watch->needsXcode) return DeviceIssue(Case::noDeveloperDiskImage);
        if (!watch->pairedWithMac) return DeviceIssue(Case::watchNotPaired);
        if (!watch->reachable) return DeviceIssue(Case::watchNotNearby);
    }
    if (tv) {
        if (auto old = tooOld()) return old;
        if (!tv->pairedWithMac) return DeviceIssue(Case::tvNotPaired);
        if (!tv->reachable) return DeviceIssue(Case::tvNotReachable);
    }
    if (isUnpairedNetworkDevice()) return DeviceIssue(Case::networkDeviceNotPaired);

    if (auto os = DeviceSupport::osIssue(osVersion)) {
        if (os->is(Case::osTooOld)) return os;
        // With a too-new OS and a probe that says locked, the answer is locked either way; with a
        // clear probe it is the OS, or nothing when newer versions are allowed.
        if (os->is(Case::osTooNew) && !allowingNewerOS) {
            // A problem the probe found (locked, not trusted) wins over a too-new OS.
            if (probe) {
                if (auto found = probe->issue()) return found;
            }
            return os;
        }
    }
    if (!probe) return std::nullopt;
    return probe->issue();
}

std::optional<WiFiConnections> DeviceRecord::wifiConnections(NativeTransport transport) const {
    if (isVirtual()) return std::nullopt;
    // Not known yet, which differs from off.
    if (!probe || !probe->wifiConnections) return std::nullopt;
    if (*probe->wifiConnections) return WiFiConnections::on;
    if (transport == NativeTransport::usb) return WiFiConnections::off;
    // From here the setting is off and the transport isn't usb. Without a cable it is simply off;
    // with one, an earlier error decides between needsFinder and turningOn.
    if (!usbDeviceID && !(androidPhone && androidPhone->isUSB())) return WiFiConnections::off;
    return wifiConnectionsError ? WiFiConnections::needsFinder : WiFiConnections::turningOn;
}

bool DeviceRecord::operator==(const DeviceRecord& other) const {
    auto fields = [](const DeviceRecord& r) {
        // std::tie holds references, so text() must return one too, and both records must outlive
        // the comparison.
        return std::tie(r.udid.text(), r.name, r.productType, r.osVersion, r.deviceClass, r.enclosureColor,
                        r.usbDeviceID, r.networkDeviceID, r.coreDeviceWiFi, r.probe, r.wifiConnectionsError,
                        r.simulator, r.emulator, r.androidPhone, r.watch, r.tv);
    };
    return fields(*this) == fields(other);
}

std::size_t DeviceRecord::hashValue() const {
    // Keep this list in step with operator==: a field hashed here but not compared there would
    // give equal records different hashes.
    return hashFields(udid, name, productType, osVersion, deviceClass, enclosureColor, usbDeviceID, networkDeviceID,
                      coreDeviceWiFi, probe, wifiConnectionsError, simulator, emulator, androidPhone, watch, tv);
}

}  // namespace tolvane
