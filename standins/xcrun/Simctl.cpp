// simctl: the command table, and the simulators' own life (list, create,
// delete, boot, shut down, wait for boot, pair).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "Commands.h"
#include "InstalledApps.h"
#include "LaunchdState.h"
#include "SimulatorHome.h"
#include "SystemShell.h"
#include "ToolExit.h"
#include "VirtualDeviceProcess.h"
#include "foundation/JsonMembers.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Uuid.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

// The error domain that this file's simctlError calls pass, together with code 403.
constexpr const char* simError = "com.apple.CoreSimulator.SimError";

// Removes a device's runtime folder whole. A boot cut short between starting
// the virtual device and recording it leaves that device running unrecorded,
// writing into the folder until it sees the folder go (it looks four times a
// second). So the folder is first moved aside, which no one writes into by
// its name, then removed.
void removeRuntimeFolder(const fs::path& runtime) {
    // The suffix is added to the folder's own name, not as a path below it, so the new place is a
    // sibling and the move is a plain rename. A leftover with the same name is cleared first,
    // since a rename onto a folder that isn't empty fails.
    auto aside = runtime;
    aside += ".removed-" + std::to_string(::getpid());
    std::error_code error;
    fs::remove_all(aside, error);
    fs::rename(runtime, aside, error);
    // No runtime folder means there is nothing to remove, which is how a first boot gets through
    // here. On another failure the folder is removed where it stands.
    if (error == std::errc::no_such_file_or_directory) return;
    if (error) aside = runtime;
    // What was being written as it moved may still land in it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        fs::remove_all(aside, error);
        if (!error) return;
        // Only "directory not empty" is worth another try, as it means a file landed during the
        // removal. Other errors are thrown at once, and this one too after ten seconds.
        if (error != std::errc::directory_not_empty || std::chrono::steady_clock::now() > deadline)
            throw fs::filesystem_error("cannot remove", runtime, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether the device can run: its runtime is there and available.
std::optional<std::string> unavailability(const SimulatorHome& home, const Device& d) {
    // The order decides which reason is reported when several hold: a missing runtime, then an
    // unavailable one, then the device's own flag. A runtime without an isAvailable member counts
    // as available. No value means that the device can run.
    auto runtime = home.runtime(d.runtimeIdentifier);
    if (!runtime) return "runtime profile not found using \"System\" match policy";
    if (runtime->contains("isAvailable") && (*runtime)["isAvailable"] == false) return "runtime is unavailable";
    if (!d.isAvailable) return "device is unavailable";
    return std::nullopt;
}

// One device as the JSON listing shows it. isAvailable comes from unavailability(), not from the
// record's flag alone, so a device whose runtime is gone is listed as unavailable along with the
// reason. The boot time fills both date members and is left out for a device that never booted.
json deviceEntry(const SimulatorHome& home, const Device& d) {
    auto problem = unavailability(home, d);
    json entry{
        {"dataPath", home.dataFolder(d.udid).string()},
        {"dataPathSize", 0},
        {"deviceTypeIdentifier", d.deviceTypeIdentifier},
        {"isAvailable", !problem},
        {"logPath", (home.root() / "Logs" / d.udid).string()},
        {"name", d.name},
        {"state", d.state},
        {"udid", d.udid},
    };
    if (problem) entry["availabilityError"] = *problem;
    if (d.lastBootedAt) {
        entry["lastBootedAt"] = *d.lastBootedAt;
        entry["lastUsedAt"] = *d.lastBootedAt;
    }
    return entry;
}

// Joins the stored pairs, which hold only two UDIDs, with the devices' present names and states. A
// pair is left out of the listing when either device can't be found, but its record stays. It is
// connected only while both devices are booted.
json pairEntries(const SimulatorHome& home) {
    json result = json::object();
    auto pairs = home.pairs();
    for (const auto& [id, pair] : pairs.items()) {
        auto watch = home.findDevice(jsonmember::text(pair, "watch").value_or(""));
        auto phone = home.findDevice(jsonmember::text(pair, "phone").value_or(""));
        if (!watch || !phone) continue;
        auto side = [](const Device& d) { return json{{"name", d.name}, {"state", d.state}, {"udid", d.udid}}; };
        bool connected = watch->booted() && phone->booted();
        result[id] = {{"phone", side(*phone)},
                      {"state", connected ? "(active, connected)" : "(active, disconnected)"},
                      {"watch", side(*watch)}};
    }
    return result;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        // tolower needs a value in the range of unsigned char; a plain char can be negative for
        // bytes outside ASCII, which would be undefined behaviour.
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// An empty section prints all four lists. The devices come in already filtered and grouped by
// runtime identifier, whereas the other lists are read from the home here, so a filter doesn't
// narrow them.
void printTextList(const SimulatorHome& home, const std::string& section, const json& devices) {
    auto show = [&](const char* name) { return section.empty() || section == name; };
    if (show("devicetypes")) {
        std::cout << "== Device Types ==\n";
        for (const auto& t : home.deviceTypes()) {
            std::cout << fmt::format("{} ({})\n", jsonmember::text(t, "name").value_or(""), jsonmember::text(t, "identifier").value_or(""));
        }
    }
    if (show("runtimes")) {
        std::cout << "== Runtimes ==\n";
        for (const auto& r : home.runtimes()) {
            std::cout << fmt::format("{} ({} - {}) - {}\n", jsonmember::text(r, "name").value_or(""), jsonmember::text(r, "version").value_or(""),
                                     jsonmember::text(r, "buildversion").value_or(""), jsonmember::text(r, "identifier").value_or(""));
        }
    }
    if (show("devices")) {
        std::cout << "== Devices ==\n";
        for (const auto& [runtime, list] : devices.items()) {
            auto entry = home.runtime(runtime);
            // A device can outlive its runtime's profile; its group is then headed by the bare
            // identifier.
            std::cout << fmt::format("-- {} --\n", entry ? jsonmember::text(*entry, "name").value_or("") : runtime);
            for (const auto& d : list) {
                std::cout << fmt::format("    {} ({}) ({}){}\n", jsonmember::text(d, "name").value_or(""), jsonmember::text(d, "udid").value_or(""),
                                         jsonmember::text(d, "state").value_or(""),
                                         d.value("isAvailable", true) ? "" : " (unavailable)");
            }
        }
    }
    if (show("pairs")) {
        std::cout << "== Device Pairs ==\n";
        auto pairs = pairEntries(home);
        for (const auto& [id, pair] : pairs.items()) {
            std::cout << fmt::format("{} {}\n", id, jsonmember::text(pair, "state").value_or(""));
            std::cout << fmt::format("    Watch: {} ({}) ({})\n", jsonmember::text(pair["watch"], "name").value_or(""),
                                     jsonmember::text(pair["watch"], "udid").value_or(""), jsonmember::text(pair["watch"], "state").value_or(""));
            std::cout << fmt::format("    Phone: {} ({}) ({})\n", jsonmember::text(pair["phone"], "name").value_or(""),
                                     jsonmember::text(pair["phone"], "udid").value_or(""), jsonmember::text(pair["phone"], "state").value_or(""));
        }
    }
}

// A runtime's packed version, 0 when it has none.
std::uint32_t packedVersion(const json& runtime) {
    auto version = jsonmember::text(runtime, "version").value_or("");
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t index = 0;
    std::size_t start = 0;
    // Parts that are missing stay 0, so "17.2" gives 17, 2, 0 and packs to 17 * 65536 + 2 * 256 =
    // 1114624. The packed numbers compare in version order where the text wouldn't: "9.0" is below
    // "10.0".
    while (index < 3 && start <= version.size()) {
        auto end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        parts[index++] = static_cast<std::uint32_t>(std::strtoul(version.substr(start, end - start).c_str(), nullptr, 10));
        start = end + 1;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

// A runtime that lists its device types has the last word: a type that isn't in the list is
// refused without a look at versions. Only without such a list do the type's limits count, both
// inclusive and in the packed form of packedVersion. A limit that is absent or not a number
// doesn't restrict.
bool supports(const json& runtime, const json& type) {
    auto identifier = jsonmember::text(type, "identifier").value_or("");
    if (runtime.contains("supportedDeviceTypes") && runtime["supportedDeviceTypes"].is_array()) {
        for (const auto& t : runtime["supportedDeviceTypes"]) {
            if (jsonmember::text(t, "identifier").value_or("") == identifier) return true;
        }
        return false;
    }
    auto v = packedVersion(runtime);
    if (type.contains("minRuntimeVersion") && type["minRuntimeVersion"].is_number() &&
        v < type["minRuntimeVersion"].get<std::uint64_t>()) {
        return false;
    }
    if (type.contains("maxRuntimeVersion") && type["maxRuntimeVersion"].is_number() &&
        v > type["maxRuntimeVersion"].get<std::uint64_t>()) {
        return false;
    }
    return true;
}

// Lets go of the lock while waiting, so that other commands can change what
// is waited for.
void pause(SimulatorHome& home) {
    // What the caller read from the home before this call may be out of date after it, so records
    // have to be looked up again.
    home.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    home.lock();
}

}  // namespace

// The runtime's record names the platform if it can. Otherwise it is cut from the identifier: the
// part after the last dot, up to its first dash, so one that ends in ".iOS-17-2" gives "iOS".
// Without a dash there the answer is empty, which simctlPair accepts as neither watch nor phone.
std::string platformOf(const SimulatorHome& home, const Device& device) {
    if (auto runtime = home.runtime(device.runtimeIdentifier)) {
        auto platform = jsonmember::text(*runtime, "platform").value_or("");
        if (!platform.empty()) return platform;
    }
    auto last = device.runtimeIdentifier.substr(device.runtimeIdentifier.rfind('.') + 1);
    auto dash = last.find('-');
    return dash == std::string::npos ? std::string() : last.substr(0, dash);
}

std::string readStandardInput() {
    std::string text;
    char buffer[65536];
    for (;;) {
        auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            // A read may return less than the buffer holds, so pieces are appended until the input
            // ends. A read interrupted by a signal is tried again; another error ends the loop and
            // keeps the text gathered so far.
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

void runSimctl(SimulatorHome& home, const Words& all) {
    Words words = all;
    // Options of simctl itself, before the command.
    while (!words.empty() && words.front().starts_with("-")) {
        // For --set the first erase drops the option and the next one its value, which has moved
        // to the front by then. The value itself isn't used.
        if (words.front() == "--set" && words.size() > 1) words.erase(words.begin());
        words.erase(words.begin());
    }
    if (words.empty()) throw usageError("usage: simctl [--set <path>] [--profiles <path>] <subcommand> ...");
    static const std::map<std::string, void (*)(SimulatorHome&, const Words&)> commands{
        {"list", simctlList},
        {"create", simctlCreate},
        {"delete", simctlDelete},
        {"boot", simctlBoot},
        {"shutdown", simctlShutdown},
        {"bootstatus", simctlBootStatus},
        {"pair", simctlPair},
        {"unpair", simctlUnpair},
        {"install", simctlInstall},
        {"uninstall", simctlUninstall},
        {"launch", simctlLaunch},
        {"terminate", simctlTerminate},
        {"listapps", simctlListApps},
        {"get_app_container", simctlAppContainer},
        {"openurl", simctlOpenURL},
        {"pbcopy", simctlPasteboardCopy},
        {"pbpaste", simctlPasteboardPaste},
        {"location", simctlLocation},
        {"spawn", simctlSpawn},
        {"getenv", simctlGetenv},
    };
    auto command = commands.find(words.front());
    if (command == commands.end()) throw usageError(fmt::format("Unknown subcommand '{}'", words.front()));
    // The command's own name is taken off, so words[0] is the first argument in each handler.
    command->second(home, Words(words.begin() + 1, words.end()));
}

// The first word that names a section picks it, and the first other word without a dash becomes
// the filter. "list devices available" therefore shows the devices that can run, and "list pro"
// shows all sections with the devices narrowed to those with "pro" in their name or UDID.
void simctlList(SimulatorHome& home, const Words& words) {
    bool asJson = false;
    std::string section;
    std::string filter;
    for (const auto& word : words) {
        if (word == "-j" || word == "--json") {
            asJson = true;
        } else if (word == "-v" || word == "-e") {
        } else if (section.empty() && (word == "devices" || word == "devicetypes" || word == "runtimes" ||
                                       word == "pairs")) {
            section = word;
        } else if (filter.empty() && !word.starts_with("-")) {
            filter = word;
        } else {
            throw usageError(fmt::format("Unknown option '{}'", word));
        }
    }
    json devices = json::object();
    // Each known runtime gets an empty list first, so that it shows up even when it has no devices
    // or the filter leaves none.
    for (const auto& runtime : home.runtimes()) {
        auto identifier = jsonmember::text(runtime, "identifier").value_or("");
        if (!identifier.empty()) devices[identifier] = json::array();
    }
    for (const auto& d : home.devices()) {
        auto entry = deviceEntry(home, d);
        if (filter == "available" && !entry["isAvailable"].get<bool>()) continue;
        if (!filter.empty() && filter != "available" && !containsIgnoringCase(d.name, filter) &&
            !containsIgnoringCase(d.udid, filter)) {
            continue;
        }
        // A runtime identifier that the home doesn't know has no list yet; the index makes a null
        // entry, and push_back turns that into an array.
        devices[d.runtimeIdentifier].push_back(std::move(entry));
    }
    if (!asJson) {
        printTextList(home, section, devices);
        return;
    }
    json answer = json::object();
    if (section.empty() || section == "devicetypes") answer["devicetypes"] = home.deviceTypes();
    if (section.empty() || section == "runtimes") answer["runtimes"] = home.runtimes();
    if (section.empty() || section == "devices") answer["devices"] = devices;
    if (section.empty() || section == "pairs") answer["pairs"] = pairEntries(home);
    std::cout << answer.dump(2) << "\n";
}

void simctlCreate(SimulatorHome& home, const Words& words) {
    if (words.size() < 2 || words.size() > 3) {
        throw usageError("Usage: simctl create <name> <device type id> [<runtime id>]");
    }
    const auto& name = words[0];
    for (const auto& word : words) {
        if (word.starts_with("-")) throw usageError(fmt::format("Unrecognized option: {}", word));
    }
    if (name.empty() || name.find_first_of("\n\r") != std::string::npos) {
        // A line break in the name would split the device's line in the text listing.
        throw ToolExit{148, "", fmt::format("Invalid device name: {}\n", name)};
    }
    auto type = home.deviceType(words[1]);
    if (!type) throw ToolExit{148, "", fmt::format("Invalid device type: {}\n", words[1])};
    std::optional<json> runtime;
    if (words.size() == 3) {
        runtime = home.runtime(words[2]);
        if (!runtime || runtime->value("isAvailable", true) == false) {
            throw ToolExit{148, "", fmt::format("Invalid runtime: {}\n", words[2])};
        }
    } else {
        // The newest available runtime that takes the device type.
        for (const auto& r : home.runtimes()) {
            // A missing isAvailable counts as available. Only a strictly higher version replaces
            // the choice, so of two equal ones the first listed stays.
            if (r.value("isAvailable", true) == false || !supports(r, *type)) continue;
            if (!runtime || packedVersion(r) > packedVersion(*runtime)) runtime = r;
        }
        if (!runtime) throw ToolExit{148, "", "No runtime available for the device type\n"};
    }
    // This can fail only for a runtime named by the caller, as the search above has already passed
    // over those that don't fit.
    if (!supports(*runtime, *type)) throw simctlError(simError, 403, "Incompatible device");
    Device device;
    device.udid = newUuid();
    device.name = name;
    device.deviceTypeIdentifier = jsonmember::text(*type, "identifier").value_or("");
    device.runtimeIdentifier = jsonmember::text(*runtime, "identifier").value_or("");
    // The record is saved before the data folder is made and the apps are put in. The UDID is
    // printed last, so a caller that reads one knows these steps have returned.
    home.save(device);
    makeOwnerOnlyFolders(home.dataFolder(device.udid));
    preinstallApps(home, device);
    std::cout << device.udid << "\n";
}

void simctlDelete(SimulatorHome& home, const Words& words) {
    if (words.empty()) throw usageError("Usage: simctl delete <device> [... <device n>] | unavailable | all");
    std::vector<Device> chosen;
    if (words.size() == 1 && (words[0] == "all" || words[0] == "unavailable")) {
        for (auto& d : home.devices()) {
            if (words[0] == "all" || unavailability(home, d)) chosen.push_back(d);
        }
    } else {
        for (const auto& word : words) chosen.push_back(home.device(word));
    }
    // All the chosen devices are checked before the first is removed, so one that is still running
    // stops the whole command with nothing deleted.
    for (const auto& d : chosen) {
        if (d.state != "Shutdown") throw stateError("delete device", d.state);
    }
    auto pairs = home.pairs();
    for (const auto& d : chosen) {
        home.remove(d);
        // Pairs that name a deleted device go with it. erase returns the entry after the one
        // removed, so the iterator only moves on by itself when nothing was erased. The pairs are
        // written back once, after the last device.
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (jsonmember::text(*it, "watch").value_or("") == d.udid || jsonmember::text(*it, "phone").value_or("") == d.udid) {
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    home.savePairs(pairs);
}

namespace {

// Ends what runs on the device (its apps, its shell, then its program,
// before the folder the program serves from) and marks it shut down.
void shutDown(SimulatorHome& home, Device& d) {
    stopAllApps(home, d);
    stopSystemShell(home, d);
    // The state in between is saved before the virtual device is stopped, so the record doesn't
    // call it booted while it goes down.
    d.state = "Shutting Down";
    home.save(d);
    stopVirtualDevice(home, d);
    removeRuntimeFolder(home.runtimeFolder(d.udid));
    // The record is fetched afresh and may be gone by now; saving the copy in hand would bring a
    // deleted device back. The caller's copy keeps the state "Shutting Down".
    if (auto now = home.findDevice(d.udid)) {
        now->state = "Shutdown";
        home.save(*now);
    }
}

}  // namespace

// Brings a device from "Shutdown" through "Booting" to "Booted". Bad options, a wrong state and an
// unavailable runtime are refused before anything changes. After that the order is runtime folder,
// job list, "Booting" record, system shell, virtual device, and a failure undoes the steps already
// taken before it throws.
void simctlBoot(SimulatorHome& home, const Words& words) {
    if (words.empty()) throw usageError("Usage: simctl boot <device> [--arch=<arch>] [--disabledJob=<job>]");
    auto device = home.device(words[0]);
    std::vector<std::pair<std::string, bool>> jobs;
    // The options are kept in order and applied in order further down, so the last one for a label
    // wins: --disabledJob=a followed by --enabledJob=a leaves a on.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word.starts_with("--arch=")) continue;
        if (word.starts_with("--disabledJob=")) {
            jobs.emplace_back(word.substr(14), true);
        } else if (word.starts_with("--enabledJob=")) {
            jobs.emplace_back(word.substr(13), false);
        } else {
            throw usageError(fmt::format("Unknown option '{}'", word));
        }
    }
    if (device.state != "Shutdown") throw stateError("boot device", device.state);
    if (auto problem = unavailability(home, device)) {
        throw simctlError(simError, 403, fmt::format("Unable to boot device because {}", *problem));
    }
    // The device's runtime folder starts empty at every boot, private to the
    // user (the device's socket and screens live there); its launchd reads
    // the jobs switched off for this boot.
    auto runtime = home.runtimeFolder(device.udid);
    removeRuntimeFolder(runtime);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    auto disabled = disabledJobsAtBoot(device.udid);
    // The options are laid over the store's list for this boot only; the list in the store isn't
    // written. The result goes into the runtime folder, so it can be saved only once that folder
    // has been emptied and made again.
    for (const auto& [label, off] : jobs) disabled[label] = off;
    saveLaunchdDisabled(home, device, disabled);
    // The device is marked booting before anything of it runs, so a boot
    // killed at any point (the app quitting) leaves nothing running that
    // its record calls shut down; a later run settles it (see
    // settleInterruptedBoots) and `shutdown all` ends it.
    device.state = "Booting";
    home.save(device);
    markBootUnderWay(home, device);
    // Puts the device back to "Shutdown" and returns the error for the caller to throw. It doesn't
    // stop processes, so what already runs has to be stopped before it is called.
    const auto failed = [&](std::string reason) {
        removeRuntimeFolder(runtime);
        device.state = "Shutdown";
        home.save(device);
        return simctlError(simError, 403, "Unable to boot device because " + reason);
    };
    // The shell runs before the device, which takes its process from the
    // start.
    try {
        startSystemShell(home, device);
    } catch (const std::exception& error) {
        throw failed(fmt::format("its system shell didn't start ({})", error.what()));
    }
    try {
        startVirtualDevice(home, device);
    } catch (const std::system_error& error) {
        // The shell was started before the device and would otherwise be left running for a device
        // marked shut down.
        stopSystemShell(home, device);
        throw failed(fmt::format("its virtual device didn't start ({})", error.what()));
    }
    // Others may use the home while the device comes up; what they did to
    // this device meanwhile wins.
    bool ready = waitForVirtualDevice(home, device);
    // A device that was deleted or is no longer "Booting" keeps the record others gave it. Writing
    // "Booted" here would undo a shutdown that came in during the wait. The command then ends
    // without an error.
    auto now = home.findDevice(device.udid);
    if (!now || now->state != "Booting") {
        if (ready) stopVirtualDevice(home, device);
        return;
    }
    if (!ready) {
        // The last words are fetched before the device is stopped and its folder removed, so that
        // they can go into the error.
        auto lastWords = virtualDeviceLastWords(home, device);
        stopVirtualDevice(home, device);
        stopSystemShell(home, device);
        removeRuntimeFolder(runtime);
        now->state = "Shutdown";
        home.save(*now);
        throw simctlError(simError, 403,
                          fmt::format("Unable to boot device because its virtual device didn't start{}",
                                      lastWords.empty() ? std::string() : fmt::format(" ({})", lastWords)));
    }
    // The fresh record is changed, not the copy from before the wait, so other changes made to it
    // meanwhile survive.
    now->state = "Booted";
    now->lastBootedAt = isoNow();
    home.save(*now);
}

// "all" passes over devices that are already shut down and succeeds even if none is left, whereas
// naming such a device is an error. Devices in between, such as "Booting", are shut down too.
void simctlShutdown(SimulatorHome& home, const Words& words) {
    if (words.size() != 1) throw usageError("Usage: simctl shutdown <device> | all");
    std::vector<Device> chosen;
    if (words[0] == "all") {
        for (auto& d : home.devices()) {
            if (d.state != "Shutdown") chosen.push_back(d);
        }
    } else {
        auto d = home.device(words[0]);
        if (d.state == "Shutdown") throw stateError("shutdown device", d.state);
        chosen.push_back(d);
    }
    for (auto& d : chosen) shutDown(home, d);
}

namespace {

// A boot whose simctl was killed goes on without it, as a simulator's does:
// a device that came up is booted, one that didn't is shut down.
void settleInterruptedBoots(SimulatorHome& home) {
    for (auto& d : home.devices()) {
        // A boot whose simctl is still at work is also "Booting"; bootCutShort tells the two
        // apart, so that a live boot isn't settled from under it.
        if (d.state != "Booting" || !bootCutShort(home, d)) continue;
        if (virtualDeviceReady(home, d)) {
            d.state = "Booted";
            d.lastBootedAt = isoNow();
            home.save(d);
        } else {
            shutDown(home, d);
        }
    }
}

}  // namespace

// Brings the records in line with what really runs. Booted devices whose virtual device has ended
// are shut down first, which also clears their shell and runtime folder; then boots that were cut
// short are settled one way or the other.
void shutDownEndedDevices(SimulatorHome& home) {
    for (auto& d : home.devices())
        if (d.booted() && !virtualDeviceRuns(home, d)) shutDown(home, d);
    settleInterruptedBoots(home);
}


void simctlBootStatus(SimulatorHome& home, const Words& words) {
    if (words.empty()) throw usageError("Usage: simctl bootstatus <device> [-bcd]");
    bool bootIfNeeded = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-b") {
            bootIfNeeded = true;
        } else if (words[i] != "-c" && words[i] != "-d") {
            throw usageError(fmt::format("Unknown option '{}'", words[i]));
        }
    }
    auto device = home.device(words[0]);
    std::cout << fmt::format("Monitoring boot status for {} ({}).\n", device.name, device.udid) << std::flush;
    if (device.booted()) {
        std::cout << "Device already booted, nothing to do.\n";
        return;
    }
    // Only a device that is fully shut down is booted here. One in another state, such as
    // "Booting", is just waited for, and a failed boot leaves by its exception before the wait
    // begins.
    if (bootIfNeeded && device.state == "Shutdown") simctlBoot(home, {device.udid});
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        // The record is read anew on each turn because another command may finish the boot or
        // delete the device. There is no time limit: without -b, a device that is shut down is
        // waited for until something boots it.
        auto current = home.findDevice(device.udid);
        if (!current) throw invalidDevice(device.udid);
        if (current->booted()) break;
        pause(home);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << fmt::format("Finished in {:.1f} seconds.\n", seconds);
}

void simctlPair(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl pair <watch device> <phone device>");
    auto watch = home.device(words[0]);
    auto phone = home.device(words[1]);
    // The order of the arguments matters: the same two devices given phone first are refused.
    if (platformOf(home, watch) != "watchOS" || platformOf(home, phone) != "iOS") {
        throw simctlError(simError, 403, "Invalid device pair: the first device must be a watch and the second a phone");
    }
    auto pairs = home.pairs();
    // A watch can be in one pair only, while a phone may be in several, so just the watch is
    // looked for.
    for (const auto& [id, pair] : pairs.items()) {
        if (jsonmember::text(pair, "watch").value_or("") == watch.udid) {
            throw simctlError(simError, 403, "The watch is already paired");
        }
    }
    auto id = newUuid();
    pairs[id] = {{"watch", watch.udid}, {"phone", phone.udid}};
    home.savePairs(pairs);
    std::cout << id << "\n";
}

void simctlUnpair(SimulatorHome& home, const Words& words) {
    if (words.size() != 1) throw usageError("Usage: simctl unpair <pair UUID>");
    auto pairs = home.pairs();
    // A pair's UUID names it in capitals or small letters alike.
    const auto asked = Uuid::parse(words[0]);
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        // The exact text is compared first, so a key that isn't a UUID can still be named. The
        // test on "asked" keeps a word that can't be parsed from matching a key that can't be
        // parsed either, as two empty results would be equal.
        if (it.key() == words[0] || (asked && Uuid::parse(it.key()) == asked)) {
            pairs.erase(it);
            home.savePairs(pairs);
            return;
        }
    }
    throw ToolExit{148, "", fmt::format("Invalid device pair: {}\n", words[0])};
}

}  // namespace tolvane::standin
