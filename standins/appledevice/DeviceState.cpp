#include "appledevice/DeviceState.h"

#include <openssl/rand.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DisplayService.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/SyslogRelay.h"
#include "appledevice/PasteboardService.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* trustTitle = "Trust This Computer?";
constexpr const char* trustMessage =
    "Your settings and data will be accessible from this computer when connected via USB.";

void writeDictionary(const std::filesystem::path& file, const PlistDictionary& dictionary) {
    const auto xml = PropertyList(dictionary).xml();
    DeviceHome::writePrivateFile(file,
                                 std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

std::string storedText(const PlistDictionary& stored, const char* key) {
    const auto* value = stored.find(key);
    return value && value->string() ? *value->string() : std::string();
}

std::string randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> b(bytes);
    RAND_bytes(b.data(), int(b.size()));
    std::string text;
    for (const auto c : b) text += fmt::format("{:02X}", c);
    return text;
}

}  // namespace

DeviceState::DeviceState(DeviceHome home, DeviceIdentity given)
    : home_(std::move(home)),
      processes_(std::make_unique<DeviceProcesses>()),
      pasteboard_(std::make_unique<DevicePasteboard>()),
      coreDeviceSettings_(std::make_unique<CoreDeviceSettings>()),
      mediaStreams_(std::make_unique<MediaStreams>()) {
    DeviceHome::makePrivateFolder(home_.root());
    const auto stored = DeviceHome::readDictionary(home_.identityFile()).value_or(PlistDictionary());
    const auto pick = [&](const std::string& option, const char* key, const std::string& fallback) {
        if (!option.empty()) return option;
        auto text = storedText(stored, key);
        return text.empty() ? fallback : text;
    };
    const DeviceIdentity defaults;
    identity_.udid = pick(given.udid, "UniqueDeviceID", "00008150-" + randomHex(8));
    identity_.name = pick(given.name, "DeviceName", defaults.name);
    identity_.productType = pick(given.productType, "ProductType", defaults.productType);
    identity_.productVersion = pick(given.productVersion, "ProductVersion", defaults.productVersion);
    identity_.buildVersion = pick(given.buildVersion, "BuildVersion", "24A335");
    identity_.serialNumber = pick(given.serialNumber, "SerialNumber", randomHex(5));
    // A locally administered address, as the device shows to a network it joins privately.
    const auto mac = randomHex(5);
    identity_.wifiAddress = pick(given.wifiAddress, "WiFiAddress",
                                 fmt::format("02:{}:{}:{}:{}:{}", mac.substr(0, 2), mac.substr(2, 2),
                                             mac.substr(4, 2), mac.substr(6, 2), mac.substr(8, 2)));
    for (auto& c : identity_.wifiAddress) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (const auto* chip = stored.find("UniqueChipID");
        chip && chip->integer() && chip->integer()->uint64()) {
        identity_.uniqueChipID = *chip->integer()->uint64();
    } else {
        RAND_bytes(reinterpret_cast<unsigned char*>(&identity_.uniqueChipID), sizeof(identity_.uniqueChipID));
        identity_.uniqueChipID &= 0x000FFFFFFFFFFFFFull;
    }
    writeDictionary(home_.identityFile(),
                    PlistDictionary{
                        {"UniqueDeviceID", identity_.udid},
                        {"DeviceName", identity_.name},
                        {"ProductType", identity_.productType},
                        {"ProductVersion", identity_.productVersion},
                        {"BuildVersion", identity_.buildVersion},
                        {"SerialNumber", identity_.serialNumber},
                        {"WiFiAddress", identity_.wifiAddress},
                        {"UniqueChipID", PlistInteger::fromUnsigned(identity_.uniqueChipID)},
                    });

    auto config = DeviceHome::readDictionary(home_.systemConfigurationFile()).value_or(PlistDictionary());
    systemBUID_ = storedText(config, "SystemBUID");
    if (systemBUID_.empty()) {
        systemBUID_ = newUuidText();
        writeDictionary(home_.systemConfigurationFile(), PlistDictionary{{"SystemBUID", systemBUID_}});
    }
    values_ = DeviceHome::readDictionary(home_.valuesFile()).value_or(PlistDictionary());
    deviceKey_ = deviceKeyIn(home_.lockdownFolder() / "device_key.pem");
    appsRestored_ = coreDeviceSettings_->keepAppsIn(home_.appsFile());

    // Trusted when usbmuxd holds a record whose pairing the device still keeps.
    if (const auto record = usbmuxdPairRecord()) {
        try {
            const auto parsed = PropertyList::read(std::span<const std::uint8_t>(*record));
            if (parsed.dictionary() && pairing(PairRecord::fromDictionary(*parsed.dictionary()).hostID))
                trust_ = Trust::trusted;
        } catch (const std::exception&) {
        }
    }
}

DeviceState::~DeviceState() = default;

std::optional<PropertyList> DeviceState::value(const std::string& domain, const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const auto* values = values_.find(domain); values && values->dictionary())
        if (const auto* value = values->dictionary()->find(key)) return *value;
    return std::nullopt;
}

PlistDictionary DeviceState::domainValues(const std::string& domain) const {
    std::lock_guard lock(mutex_);
    if (const auto* values = values_.find(domain); values && values->dictionary())
        return *values->dictionary();
    return {};
}

void DeviceState::setValue(const std::string& domain, const std::string& key, PropertyList value) {
    std::lock_guard lock(mutex_);
    auto* values = values_.find(domain);
    if (!values || !values->dictionary()) {
        values_.set(domain, PlistDictionary());
        values = values_.find(domain);
    }
    values->dictionary()->set(key, std::move(value));
    writeDictionary(home_.valuesFile(), values_);
}

void DeviceState::removeValue(const std::string& domain, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto* values = values_.find(domain);
        values && values->dictionary() && values->dictionary()->erase(key))
        writeDictionary(home_.valuesFile(), values_);
}

std::optional<PairRecord> DeviceState::pairing(const std::string& hostID) const {
    if (!isSafeRecordName(hostID)) return std::nullopt;
    const auto stored = DeviceHome::readDictionary(home_.devicePairRecord(hostID));
    if (!stored) return std::nullopt;
    try {
        auto record = PairRecord::fromDictionary(*stored);
        if (record.devicePrivateKey.empty()) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> DeviceState::usbmuxdPairRecord() const {
    std::ifstream in(home_.usbmuxdPairRecord(identity_.udid), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DeviceState::saveUsbmuxdPairRecord(std::span<const std::uint8_t> bytes) {
    DeviceHome::writePrivateFile(home_.usbmuxdPairRecord(identity_.udid), bytes);
}

bool DeviceState::deleteUsbmuxdPairRecord() {
    std::error_code error;
    return std::filesystem::remove(home_.usbmuxdPairRecord(identity_.udid), error);
}

void DeviceState::forgetPairing(const std::string& hostID) {
    std::error_code error;
    if (hostID.empty()) {
        std::filesystem::remove_all(home_.lockdownFolder() / "pair_records", error);
    } else if (isSafeRecordName(hostID)) {
        std::filesystem::remove(home_.devicePairRecord(hostID), error);
    }
    std::lock_guard lock(mutex_);
    trust_ = Trust::none;
    changed_.notify_all();
}

DeviceState::Trust DeviceState::trustState() const {
    std::lock_guard lock(mutex_);
    return trust_;
}

void DeviceState::setAutoTrust(bool trust) {
    std::lock_guard lock(mutex_);
    autoTrust_ = trust;
}

void DeviceState::requestTrust() {
    DeviceScreen* screen = nullptr;
    bool accept = false;
    {
        std::lock_guard lock(mutex_);
        if (trust_ == Trust::pending) return;
        trust_ = Trust::pending;
        changed_.notify_all();
        accept = autoTrust_;
        screen = screen_;
    }
    if (accept || !screen) {
        answerTrust(accept);
        return;
    }
    screen->showAlert({trustTitle, trustMessage, {"Don't Trust", "Trust"}, [this](const std::string& label) {
                           answerTrust(label == "Trust");
                       }});
}

void DeviceState::answerTrust(bool trust) {
    bool hostAsked = false;
    {
        std::lock_guard lock(mutex_);
        hostAsked = pairAsked_;
        pairAsked_ = false;
        if (hostAsked) pairAnswer_ = trust;
    }
    if (trust && !hostAsked) makePairing();
    std::lock_guard lock(mutex_);
    trust_ = trust ? Trust::trusted : Trust::denied;
    changed_.notify_all();
}

std::string DeviceState::devicePublicKey() const {
    return rsaPublicKeyPem(deviceKey_);
}

DeviceState::PairResult DeviceState::pairWith(PairRecord offered, std::vector<std::uint8_t>& escrowBag) {
    // The host certifies the device's own key, or the device couldn't serve
    // TLS with the certificate; its HostID names the device's copy.
    if (!isSafeRecordName(offered.hostID) || !certifiesKey(offered.deviceCertificate, deviceKey_))
        return PairResult::invalidRecord;
    const auto answer = [&]() -> std::optional<bool> {
        std::lock_guard lock(mutex_);
        if (pairAnswer_) {
            const bool given = *pairAnswer_;
            pairAnswer_.reset();
            return given;
        }
        return std::nullopt;
    };
    if (!pairing(offered.hostID)) {
        auto given = answer();
        if (!given) {
            {
                std::lock_guard lock(mutex_);
                pairAsked_ = true;
                if (trust_ == Trust::pending) return PairResult::pending;
            }
            // Answered at once with --trust, or refused without a screen.
            requestTrust();
            given = answer();
        }
        if (!given) return PairResult::pending;
        if (!*given) return PairResult::denied;
    }
    if (offered.udid.empty()) offered.udid = identity_.udid;
    if (offered.wifiMACAddress.empty()) offered.wifiMACAddress = identity_.wifiAddress;
    offered.devicePrivateKey = deviceKey_;
    offered.escrowBag.resize(32);
    RAND_bytes(offered.escrowBag.data(), int(offered.escrowBag.size()));
    escrowBag = offered.escrowBag;
    writeDictionary(home_.devicePairRecord(offered.hostID), offered.deviceRecord());
    std::lock_guard lock(mutex_);
    trust_ = Trust::trusted;
    changed_.notify_all();
    return PairResult::paired;
}

DeviceState::Trust DeviceState::waitForTrust(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return trust_ != Trust::pending; });
    return trust_;
}

void DeviceState::makePairing() {
    const auto record = PairRecord::make(identity_.udid, systemBUID_, identity_.wifiAddress, deviceKey_);
    writeDictionary(home_.devicePairRecord(record.hostID), record.deviceRecord());
    const auto xml = PropertyList(record.hostRecord()).xml();
    saveUsbmuxdPairRecord(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

bool DeviceState::locked() const {
    DeviceScreen* screen = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (locked_) return true;
        screen = screen_;
    }
    // An Apple TV has no passcode to lock it when it sleeps. Asked off this
    // lock: the screen's own lock is never taken under it.
    if (screens::isTVProduct(identity_.productType)) return false;
    return screen && screen->asleep();
}

void DeviceState::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void DeviceState::attachScreen(DeviceScreen* screen) {
    {
        std::lock_guard lock(mutex_);
        screen_ = screen;
    }
    // Detached: no screen is left to tell.
    if (!screen) {
        processes_->setEndedHook({});
        return;
    }
    // An app whose process ends, however it ended, starts afresh next time.
    processes_->setEndedHook([screen](const DeviceProcess& ended) {
        if (!ended.bundleIdentifier.empty()) screen->appEnded(ended.bundleIdentifier);
    });
    // A phone started again on its home has what was installed on it, no
    // more: an app removed from it stays removed.
    if (appsRestored_) return;
    std::vector<PlistDictionary> shown;
    for (const auto& icon : screen->homeIcons()) {
        // The system's own apps come with it and stay; a developer's app
        // (the test app) can be removed.
        const bool system = icon.bundleID.starts_with("com.apple.");
        shown.push_back(CoreDeviceSettings::appEntry(icon.label, icon.bundleID, system, !system));
    }
    coreDeviceSettings_->addApps(shown);
}

std::uint32_t DeviceState::launchProcess(const std::string& bundle) {
    const bool running = processes_->pidOf(bundle).has_value();
    const auto app = coreDeviceSettings_->app(bundle);
    std::uint32_t pid = 0;
    if (!app) {
        pid = processes_->launch(bundle);
    } else {
        const auto path = CoreDeviceSettings::executablePath(*app);
        pid = processes_->launch(bundle, path.substr(path.rfind('/') + 1), path);
    }
    if (!running) logLaunch(bundle, pid);
    return pid;
}

void DeviceState::logLaunch(const std::string& bundle, std::uint32_t pid) {
    // As the device's system log has it: the local time, the device's host
    // name (its name as one word: "Virtual iPhone" is "Virtual-iPhone"),
    // and SpringBoard telling of the app it started.
    const auto now = std::chrono::system_clock::now();
    const auto local = std::chrono::floor<std::chrono::seconds>(now) +
                       std::chrono::seconds(std::int64_t(deviceOffsetFromUTC(now)));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(local - day);
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto named = value("", "DeviceName");  // as a host renamed it
    std::string hostName;
    for (const char c : named && named->string() ? *named->string() : identity_.name) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        if (plain) hostName += c;
        else if (!hostName.empty() && hostName.back() != '-') hostName += '-';
    }
    while (!hostName.empty() && hostName.back() == '-') hostName.pop_back();
    if (hostName.empty()) hostName = "iPhone";
    std::uint32_t springBoard = 0;
    for (const auto& process : processes_->running())
        if (process.name == "SpringBoard") springBoard = process.pid;
    part<DeviceLog>().append(fmt::format(
        "{} {:2} {:02}:{:02}:{:02} {} SpringBoard(FrontBoard)[{}] <Notice>: [app<{}>:{}] Bootstrap success!",
        months[unsigned(date.month()) - 1], unsigned(date.day()), time.hours().count(), time.minutes().count(),
        time.seconds().count(), hostName, springBoard, bundle, pid));
}

DeviceScreen* DeviceState::screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

bool DeviceState::developerImageMounted() const {
    std::lock_guard lock(mutex_);
    return developerImageMounted_;
}

void DeviceState::setDeveloperImageMounted(bool mounted) {
    std::lock_guard lock(mutex_);
    developerImageMounted_ = mounted;
}

}  // namespace tolvane::appledevice
