/*
 * Keeps the simulators of one home folder as JSON files, with a file lock to keep processes from
 * changing them at the same time. The first lock() prepares the folder, opens the lock file, fills
 * in what a new home lacks and clears leftovers. Lookups read the disk each time and hand out
 * copies, so a changed Device lasts only once save() has written it. The readers don't check for
 * the lock: a caller that reads, changes and writes has to hold it throughout.
 */
#include "SimulatorHome.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "Catalog.h"
#include "InstalledApps.h"
#include "ToolExit.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "macstate/MacState.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

// Folds only A to Z, whatever the locale, which is enough for the hex digits of a UDID.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Device deviceFromJson(const json& j) {
    Device d;
    d.udid = j.value("udid", "");
    // Needs the udid read above: a record without a name is shown by its UDID.
    d.name = j.value("name", d.udid);
    d.deviceTypeIdentifier = j.value("deviceTypeIdentifier", "");
    d.runtimeIdentifier = j.value("runtimeIdentifier", "");
    d.state = j.value("state", "Shutdown");
    if (j.contains("lastBootedAt") && j["lastBootedAt"].is_string()) d.lastBootedAt = j["lastBootedAt"];
    d.isAvailable = j.value("isAvailable", true);
    return d;
}

json deviceToJson(const Device& d) {
    json j{{"udid", d.udid},
           {"name", d.name},
           {"deviceTypeIdentifier", d.deviceTypeIdentifier},
           {"runtimeIdentifier", d.runtimeIdentifier},
           {"state", d.state},
           {"isAvailable", d.isAvailable}};
    // Left out for a device that never booted, so it reads back as no time at all and not as empty
    // text.
    if (d.lastBootedAt) j["lastBootedAt"] = *d.lastBootedAt;
    return j;
}

// The first entry whose identifier or name matches exactly wins. It returns a copy because callers
// pass a temporary list that is gone after the call.
std::optional<json> findEntry(const json& list, std::string_view key) {
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        auto text = [&](const char* name) {
            return entry.contains(name) && entry[name].is_string() ? entry[name].get<std::string>() : std::string();
        };
        if (text("identifier") == key || text("name") == key) return entry;
    }
    return std::nullopt;
}

}  // namespace

// Takes the 8-4-4-4-12 form in either case. Device folders are named by it, so it also decides
// which folders count as devices.
bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string newUuid() {
    std::random_device random;
    std::uint8_t bytes[16];
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Marks the UUID as a random one (version 4) of the standard variant: a byte AB here becomes
    // 4B, and an FF in byte 8 becomes BF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where isUuid expects
        // them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

std::string isoNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A missing file and an empty one both read as empty text.
std::string readText(const fs::path& path) { return paths::readContents(path).value_or(""); }

void writeText(const fs::path& path, std::string_view text) { writeOwnerOnlyFile(path, text); }

// Best effort: if the file can't be opened or written, the text is dropped without an error. It
// creates the file but not its folder.
void appendText(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (!text.empty()) {
        const auto n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // write() may take only part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void writeNamedText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    writeFileReplacing(path, text);
}

// Gives the fallback for a file that is missing, refused or not valid JSON; only a refused one is
// mentioned on standard error. Valid JSON of the wrong shape is returned as it is, so callers
// check for the object or array they need.
json readJson(const fs::path& path, json fallback) {
    const auto stored = StoredFile::read(path, StoredFile::settingsLimit);
    if (stored.state == StoredFile::State::refused) std::cerr << "xcrun: " << stored.sentence(path) << "\n";
    if (stored.state != StoredFile::State::read) return fallback;
    // Qualified because this function hides the outer namespace's readJson, which parses bytes.
    auto value = tolvane::readJson(stored.bytes);
    return value.is_discarded() ? fallback : value;
}

void writeJson(const fs::path& path, const json& value) { writeText(path, value.dump(2) + "\n"); }

SimulatorHome SimulatorHome::fromEnvironment() {
    // An empty variable counts as unset. A home chosen this way starts without devices, while the
    // default one is filled with a starting set.
    if (const char* chosen = std::getenv("TOLVANE_SIM_HOME"); chosen && *chosen) return SimulatorHome(chosen, false);
    return SimulatorHome(mac::standinsDataFolder() / "Simulators", true);
}

SimulatorHome::SimulatorHome(fs::path root, bool seedDevices) : root_(std::move(root)), seedDevices_(seedDevices) {}

SimulatorHome::SimulatorHome(SimulatorHome&& other) noexcept
    : root_(std::move(other.root_)),
      seedDevices_(other.seedDevices_),
      lockFd_(other.lockFd_),
      locked_(other.locked_),
      swept_(other.swept_) {
    // The descriptor now belongs to the new object. If the old one kept it, its destructor would
    // close it and the lock would be lost.
    other.lockFd_ = -1;
    other.locked_ = false;
}

SimulatorHome::~SimulatorHome() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Waits until no other process holds the home. It doesn't count: a second call while locked does
// nothing, and a single unlock() releases it.
void SimulatorHome::lock() {
    if (locked_) return;
    if (lockFd_ < 0) {
        // The simulators' files (their apps' data, what agents typed) are
        // the user's alone, the folder that holds them too, and the
        // stand-ins' own folder above them; one another user put in their
        // place is never used.
        const fs::path standins = mac::standinsDataFolder();
        if (root_.parent_path().lexically_normal() == standins.lexically_normal()) {
            makeOwnerOnlyFolders(standins);
            closeToOthers(standins);
        }
        try {
            makeAppsOwnFolderIn(root_);
        } catch (const NotTheUsersFolder& foreign) {
            throw std::runtime_error(fmt::format("the simulators' folder {} {}: the stand-ins use no simulator there. "
                                                 "Remove it (as its owner or root), or set TOLVANE_SIM_HOME to a "
                                                 "folder of your own.",
                                                 foreign.folder.string(), foreign.why));
        }
        // Stays open for the object's life, also across unlock(), so locking again needs no second
        // open.
        lockFd_ = ::open((root_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) throw std::system_error(errno, std::generic_category(), "can't open the lock file");
    }
    // A signal can interrupt the wait, which is then simply taken up again.
    while (::flock(lockFd_, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "can't lock the simulators");
    }
    locked_ = true;
    // These run with the lock held, so two processes that start on a new home can't both fill it.
    closeToOthersOnce();
    seed();
    sweepUnfinishedWrites();
}

// A home an earlier version wrote as the umask said (folders 0755, records,
// apps and their data 0644) is closed to others in one pass over it, the
// first time this version holds it; the mark it leaves says so, since all
// this version writes there is the user's alone from the start. Links are
// neither followed nor changed, nor is anything of another user's.
void SimulatorHome::closeToOthersOnce() const {
    const auto mark = root_ / ".owner-only";
    if (fs::exists(mark)) return;
    const auto close = [](const fs::path& path) {
        struct stat about {};
        if (::lstat(path.c_str(), &about) != 0 || about.st_uid != ::geteuid()) return;
        if (!S_ISDIR(about.st_mode) && !S_ISREG(about.st_mode)) return;
        // Drops the rights of group and others and keeps the owner's: 0755 becomes 0700, 0644
        // becomes 0600. Paths already closed are not touched.
        if ((about.st_mode & 077) != 0) ::chmod(path.c_str(), about.st_mode & 07700);
    };
    close(root_);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        close(it->path());
    // Written last, so a run killed during the pass leaves no mark and the next one starts it
    // over.
    writeText(mark, "");
}

// A record is written to a temporary file beside it and renamed into place;
// a run killed between the two (the app quitting during a boot) leaves the
// temporary file. Every record is written under the lock, so one found
// while holding it belongs to no living writer.
void SimulatorHome::sweepUnfinishedWrites() {
    // Once per object is enough, though lock() may be called again and again, as in a wait for a
    // notification.
    if (swept_) return;
    swept_ = true;
    const std::string prefix = ".device.json.";
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(root_ / "devices", ec)) {
        if (!isUuid(folder.path().filename().string())) continue;
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(folder.path(), inner)) {
            const auto name = entry.path().filename().string();
            // Matches the prefix plus exactly six characters, such as ".device.json.a1B2c3";
            // device.json itself has no leading dot and stays.
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) fs::remove(entry.path(), inner);
        }
    }
}

void SimulatorHome::unlock() {
    if (!locked_) return;
    ::flock(lockFd_, LOCK_UN);
    locked_ = false;
}

// Each catalog file is written only if it is missing, so one edited by hand is kept.
void SimulatorHome::seed() const {
    if (!fs::exists(root_ / "runtimes.json")) writeJson(root_ / "runtimes.json", defaultRuntimes());
    if (!fs::exists(root_ / "devicetypes.json")) writeJson(root_ / "devicetypes.json", defaultDeviceTypes());
    // The folder's presence says that the seeding was done, so devices the user deletes later
    // don't come back, not even when all are gone.
    if (fs::exists(root_ / "devices")) return;
    makeOwnerOnlyFolders(root_ / "devices");
    if (!seedDevices_) return;
    std::string phone, watch;
    for (const auto& seed : defaultDevices()) {
        Device d;
        d.udid = newUuid();
        d.name = seed.name;
        d.deviceTypeIdentifier = seed.deviceType;
        d.runtimeIdentifier = seed.runtime;
        save(d);
        preinstallApps(*this, d);
        // The phone of the pair is picked by its exact name; of several watches the last one is
        // used. If either is missing, no pair is saved.
        if (seed.name == "iPhone 17 Pro") phone = d.udid;
        if (seed.deviceType.find("Watch") != std::string::npos) watch = d.udid;
    }
    if (!phone.empty() && !watch.empty()) savePairs(json{{newUuid(), {{"watch", watch}, {"phone", phone}}}});
}

json SimulatorHome::runtimes() const {
    auto list = readJson(root_ / "runtimes.json", json::array());
    return list.is_array() ? list : json::array();
}

json SimulatorHome::deviceTypes() const {
    auto list = readJson(root_ / "devicetypes.json", json::array());
    return list.is_array() ? list : json::array();
}

std::optional<json> SimulatorHome::runtime(std::string_view key) const { return findEntry(runtimes(), key); }

std::optional<json> SimulatorHome::deviceType(std::string_view key) const { return findEntry(deviceTypes(), key); }

// Passes over folders not named by a UUID and records that are unreadable or carry another udid
// than their folder. Every udid it returns therefore leads back to the folder it came from.
std::vector<Device> SimulatorHome::devices() const {
    std::vector<Device> list;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "devices", ec)) {
        auto name = entry.path().filename().string();
        if (!isUuid(name)) continue;
        auto j = readJson(entry.path() / "device.json", json());
        if (!j.is_object()) continue;
        auto d = deviceFromJson(j);
        if (d.udid != name) continue;
        list.push_back(std::move(d));
    }
    // A directory lists its entries in no fixed order; sorting makes "booted", or a name that
    // several devices share, pick the same device each time.
    std::sort(list.begin(), list.end(), [](const Device& a, const Device& b) { return a.udid < b.udid; });
    return list;
}

// The word "booted" comes first, then the UDID in any case, then the exact name. UDIDs get a full
// pass of their own, so a device named like another one's UDID can't be taken for it.
std::optional<Device> SimulatorHome::findDevice(std::string_view argument) const {
    auto all = devices();
    if (argument == "booted") {
        for (auto& d : all) {
            if (d.booted()) return d;
        }
        return std::nullopt;
    }
    for (auto& d : all) {
        if (sameIgnoringCase(d.udid, argument)) return d;
    }
    for (auto& d : all) {
        if (d.name == argument) return d;
    }
    return std::nullopt;
}

Device SimulatorHome::device(std::string_view argument) const {
    // No booted device gets its own message and exit code, apart from the error for an argument
    // that matches nothing.
    if (argument == "booted") {
        if (auto d = findDevice(argument)) return *d;
        throw ToolExit{149, "", "No devices are booted.\n"};
    }
    if (auto d = findDevice(argument)) return *d;
    throw invalidDevice(argument);
}

Device SimulatorHome::bootedDevice(std::string_view argument) const {
    auto d = device(argument);
    if (!d.booted()) throw stateError("lookup", d.state);
    return d;
}

void SimulatorHome::save(const Device& device) const {
    // A bad UDID is an error here, while remove() just returns.
    if (!isUuid(device.udid)) throw std::invalid_argument("not a UDID: " + device.udid);
    writeJson(deviceFolder(device.udid) / "device.json", deviceToJson(device));
}

void SimulatorHome::remove(const Device& device) const {
    if (!isUuid(device.udid)) return;
    // Takes the device's apps, data and runtime files along with its record. The entry in
    // pairs.json is separate and isn't changed here.
    fs::remove_all(deviceFolder(device.udid));
}

json SimulatorHome::pairs() const {
    auto p = readJson(root_ / "pairs.json", json::object());
    return p.is_object() ? p : json::object();
}

void SimulatorHome::savePairs(const json& pairs) const { writeJson(root_ / "pairs.json", pairs); }

fs::path SimulatorHome::deviceFolder(const std::string& udid) const {
    // The paths to a device's record, data and runtime files are all built through here, so text
    // such as "../x" throws before it can become part of a path.
    if (!isUuid(udid)) throw std::invalid_argument("not a UDID: " + udid);
    return root_ / "devices" / udid;
}

fs::path SimulatorHome::dataFolder(const std::string& udid) const { return deviceFolder(udid) / "data"; }

fs::path SimulatorHome::runtimeFolder(const std::string& udid) const { return deviceFolder(udid) / "runtime"; }

}  // namespace tolvane::standin
