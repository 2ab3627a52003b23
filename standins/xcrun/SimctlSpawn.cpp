// simctl spawn: the simulated system's own tools that the framework runs
// inside a booted simulator: launchctl (print-disabled, list, kickstart),
// defaults (export, read, write, delete), notifyutil (-g, -s, -p, -1) and
// log (show, stream: SimctlLog.cpp).
//   runtime/notify.json        notification states and how often each was posted
//   runtime/lockstate.json     the virtual device's own lock state, which is
//                              SpringBoard's "com.apple.springboard.lockstate"
//   runtime/kickstarts.log     services restarted, one a line
//   data/Library/Preferences/<domain>.plist   the defaults domains
#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "Catalog.h"
#include "Commands.h"
#include "InstalledApps.h"
#include "LaunchdState.h"
#include "OpenStepText.h"
#include "SimulatorHome.h"
#include "SpawnProgram.h"
#include "SystemShell.h"
#include "ToolExit.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

// launchctl posts this name after it restarts the shell, so a "notifyutil -1" waiting on it in
// another run returns.
constexpr const char* startupNotification = "com.apple.springboard.finishedstartup";
constexpr const char* lockStateNotification = "com.apple.springboard.lockstate";

// The text after the last slash: "/usr/bin/log" gives "log", a word without a slash comes back
// whole, and a path that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- notifyutil ---

json notifications(const SimulatorHome& home, const Device& device) {
    // A missing or unparsable file, or one that holds something other than an object, reads as an
    // empty object, so callers can index it by name at once.
    auto saved = readJson(home.runtimeFolder(device.udid) / "notify.json", json::object());
    return saved.is_object() ? saved : json::object();
}

// Reads the whole file, raises one count and writes the whole file back, so it has to run under
// the home's lock or a change by another process in between is lost. The first post of a name
// stores 1, the next 2; a "state" already set for the name is kept.
void post(const SimulatorHome& home, const Device& device, const std::string& name) {
    auto all = notifications(home, device);
    // Indexing a name that isn't there adds it as null, which this turns into an object; a value
    // of any other kind is replaced as well.
    if (!all[name].is_object()) all[name] = json::object();
    all[name]["posts"] = all[name].value("posts", 0ULL) + 1;
    writeJson(home.runtimeFolder(device.udid) / "notify.json", all);
}

// Carries out the actions from left to right, each one reading the file afresh, so "-s x 5 -g x"
// prints "x 5". When a later word is wrong, what the earlier actions printed and stored stays.
void notifyutil(SimulatorHome& home, const Device& device, const Words& words) {
    if (words.empty()) throw ToolExit{1, "", "usage: notifyutil [-q] [-v] [-z msec] [-M] [-R] [action ...]\n"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& option = words[i];
        // Takes the next word and moves the loop's own index past it, so the loop goes on with the
        // following option. An option that is the last word has no name and ends the run.
        auto name = [&]() -> std::string {
            if (i + 1 >= words.size()) throw ToolExit{1, "", fmt::format("notifyutil: {} needs a name\n", option)};
            return words[++i];
        };
        if (option == "-g") {
            auto n = name();
            // This name is answered from the lock state file and not from notify.json, so a value
            // stored for it with -s doesn't change what -g prints.
            if (n == lockStateNotification) {
                // 1 while a passcode locks the device, as SpringBoard says.
                auto state = readJson(home.runtimeFolder(device.udid) / "lockstate.json", json::object());
                // Only a JSON true counts as locked; a missing file, a missing key or a value such
                // as 1 or "true" prints 0.
                const bool locked = state.is_object() && state.contains("locked") && state["locked"] == true;
                std::cout << fmt::format("{} {}\n", n, locked ? 1 : 0);
                continue;
            }
            auto all = notifications(home, device);
            // A name that was never set, or was only posted, has the state 0.
            std::cout << fmt::format("{} {}\n", n, all.contains(n) ? all[n].value("state", 0ULL) : 0ULL);
        } else if (option == "-s") {
            auto n = name();
            if (i + 1 >= words.size()) throw ToolExit{1, "", "notifyutil: -s needs a name and a value\n"};
            const auto& text = words[++i];
            char* end = nullptr;
            // strtoull sets errno on overflow but never clears it, so a value left from an earlier
            // call would make a good number look out of range.
            errno = 0;
            auto value = std::strtoull(text.c_str(), &end, 10);
            // strtoull takes "-1" and wraps it to the largest value, so a leading minus is turned
            // away by hand. Text left after the digits, as in "12x", shows as a nonzero *end.
            if (text.empty() || *end || errno == ERANGE || text.front() == '-') {
                throw ToolExit{1, "", fmt::format("notifyutil: invalid value {}\n", text)};
            }
            auto all = notifications(home, device);
            if (!all[n].is_object()) all[n] = json::object();
            all[n]["state"] = value;
            writeJson(home.runtimeFolder(device.udid) / "notify.json", all);
        } else if (option == "-p") {
            post(home, device, name());
        } else if (option == "-1") {
            // Waits for the next post of the name, without the lock.
            auto n = name();
            // Reads the file again at each call, which is how a post made by another process comes
            // to be seen.
            auto seen = [&] {
                auto all = notifications(home, device);
                return all.contains(n) ? all[n].value("posts", 0ULL) : 0ULL;
            };
            // Taken before the first unlock below, so a post made as soon as the lock is free
            // already differs from it: with 3 posts here, the wait ends when the file says 4.
            auto before = seen();
            // The lock is given up for 50 ms in each round, since another run needs it to post;
            // without that the wait would block the very post it waits for.
            while (seen() == before) {
                home.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                home.lock();
                // The device passed in is a copy from the start of the run, so its state is looked
                // up again from disk. A device deleted or shut down ends the wait, which might
                // otherwise never finish.
                if (!home.findDevice(device.udid) || !home.findDevice(device.udid)->booted()) {
                    throw ToolExit{1, "", "notifyutil: the simulator shut down\n"};
                }
            }
            std::cout << n << "\n";
        } else {
            throw ToolExit{1, "", fmt::format("notifyutil: unknown option {}\n", option)};
        }
    }
}

// --- launchctl ---

// "system/<label>", "user/<uid or foreground>/<label>", "gui/<uid>/<label>".
std::optional<std::string> serviceLabel(const std::string& target) {
    // Splits at the last slash: "user/501/com.example.a" is the domain "user/501" and the label
    // "com.example.a". "gui/com.example.a" leaves only "gui" as the domain and gives nothing, as
    // does "system/a/b". The uid itself isn't checked.
    auto slash = target.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    auto domain = target.substr(0, slash);
    if (domain != "system" && !domain.starts_with("user/") && !domain.starts_with("gui/")) return std::nullopt;
    return target.substr(slash + 1);
}

// Every subcommand works from the same two lists, read once here: the labels with a disabled flag,
// and the services of the device's platform.
void launchctl(SimulatorHome& home, const Device& device, const Words& words) {
    if (words.empty()) throw ToolExit{64, "", "Usage: launchctl <subcommand> ... | help [subcommand]\n"};
    const auto& command = words[0];
    auto disabled = launchdDisabled(home, device);
    auto services = systemServices(platformOf(home, device));
    if (command == "print-disabled") {
        if (words.size() != 2 || words[1] != "system") {
            throw ToolExit{64, "", "Usage: launchctl print-disabled <domain-target>\n"};
        }
        std::cout << "disabled services = {\n";
        for (const auto& [label, off] : disabled) {
            std::cout << fmt::format("\t\"{}\" => {}\n", label, off ? "disabled" : "enabled");
        }
        std::cout << "}\n\nlogin item associations = {\n}\n";
    } else if (command == "list") {
        std::cout << "PID\tStatus\tLabel\n";
        // Of the services only the shell runs, with its own pid.
        const auto shellLabel = systemShellLabel(home, device);
        const auto shellPid = runningSystemShellPid(home, device);
        for (const auto& label : services) {
            // The count comes first because indexing the map would add the label; a service
            // without an entry counts as enabled.
            if (disabled.count(label) && disabled[label]) continue;
            if (label == shellLabel && shellPid)
                std::cout << fmt::format("{}\t0\t{}\n", *shellPid, label);
            else
                std::cout << fmt::format("-\t0\t{}\n", label);
        }
        InstalledApps apps(home, device);
        // The running apps follow the services. The four hex digits are the low 16 bits of the
        // pid: 70000 is 0x11170 and prints as 1170.
        for (const auto& [bundleID, process] : apps.allRunning()) {
            std::cout << fmt::format("{}\t0\tUIKitApplication:{}[{:04x}][rb-legacy]\n", process.pid, bundleID,
                                     static_cast<unsigned>(process.pid & 0xFFFF));
        }
    } else if (command == "kickstart") {
        // Flags may stand before or after the target. Of them only -k has an effect, -p and -s are
        // accepted and dropped, and a second target is a usage error.
        std::optional<std::string> target;
        bool kill = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "-k") kill = true;
            if (words[i] == "-k" || words[i] == "-p" || words[i] == "-s") continue;
            if (target) throw ToolExit{64, "", "Usage: launchctl kickstart [-kp] <service-target>\n"};
            target = words[i];
        }
        auto label = target ? serviceLabel(*target) : std::nullopt;
        if (!label) throw ToolExit{64, "", "Usage: launchctl kickstart [-kp] <service-target>\n"};
        // An unknown label (113) is told apart from a disabled one (119), and both leave before
        // the log line, so kickstarts.log holds only requests that were accepted, with the target
        // as it was typed.
        if (std::find(services.begin(), services.end(), *label) == services.end()) {
            throw ToolExit{113, "", fmt::format("Could not find service \"{}\" in domain for port\n", *label)};
        }
        if (disabled.count(*label) && disabled[*label]) {
            throw ToolExit{119, "", fmt::format("Service is disabled: {}\n", *label)};
        }
        appendText(home.runtimeFolder(device.udid) / "kickstarts.log", *target + "\n");
        // The shell comes back as a new process and says it has started.
        if (*label == systemShellLabel(home, device)) {
            // The restart comes before the post, so whoever waits for the startup notification
            // isn't woken ahead of it. For any other service the log line is all that happens.
            kickstartSystemShell(home, device, kill);
            post(home, device, startupNotification);
        }
    } else {
        throw ToolExit{64, "", fmt::format("Unrecognized subcommand: {}\n", command)};
    }
}

// --- defaults ---

std::optional<fs::path> domainFile(const SimulatorHome& home, const Device& device, const std::string& domain) {
    // The three names of the global domain share one file. Any other domain becomes part of a
    // path, so it has to pass as a bundle identifier first; without a result, defaults reports
    // that the domain does not exist.
    std::string file = domain;
    if (domain == "-g" || domain == "NSGlobalDomain" || domain == "Apple Global Domain") {
        file = ".GlobalPreferences";
    } else if (!isBundleIdentifier(domain)) {
        return std::nullopt;
    }
    return home.dataFolder(device.udid) / "Library/Preferences" / (file + ".plist");
}

// A file that exists decides alone, even when it can't be parsed or holds no dictionary: the
// domain is then empty. The built-in values below stand in only while there is no file.
PlistDictionary readDomain(const SimulatorHome& home, const Device& device, const std::string& domain,
                           const fs::path& file) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
        try {
            auto list = PropertyList::read(readText(file));
            if (const auto* dictionary = list.dictionary()) return *dictionary;
        } catch (const std::exception&) {
        }
        return {};
    }
    // A fresh simulator's preferences.
    if (file.filename() == ".GlobalPreferences.plist") {
        return PlistDictionary{
            {"AppleLanguages", PropertyList::Array{"en-US"}},
            {"AppleLocale", "en_US"},
            {"AppleKeyboards", PropertyList::Array{"en_US@sw=QWERTY;hw=Automatic", "emoji@sw=Emoji"}},
        };
    }
    if (domain == "com.apple.keyboard.preferences") {
        return PlistDictionary{{"KeyboardsCurrentAndNext", PropertyList::Array{"en_US@sw=QWERTY;hw=Automatic"}}};
    }
    (void)home;
    (void)device;
    return {};
}

// Loads the whole domain, changes the copy in memory and writes it all back. The first write to a
// fresh global domain therefore stores the built-in values too: setting AppleLocale also saves
// AppleLanguages and AppleKeyboards. An error thrown before save() leaves the file as it was.
void defaults(SimulatorHome& home, const Device& device, const Words& words) {
    auto usage = ToolExit{255, "", "Command line interface to a user's defaults.\nSyntax:\n\n'defaults' [-currentHost | -host <hostname>] followed by one of the following:\n"};
    if (words.size() < 2) throw usage;
    const auto& command = words[0];
    const auto& domain = words[1];
    auto file = domainFile(home, device, domain);
    if (!file) throw ToolExit{1, "", fmt::format("Domain {} does not exist\n", domain)};
    auto values = readDomain(home, device, domain, *file);
    // Captures by reference, so it writes the values as they are when it is called, not as they
    // were loaded.
    auto save = [&] { writeText(*file, PropertyList(values).xml()); };
    if (command == "export") {
        if (words.size() != 3 || words[2] != "-") throw usage;
        std::cout << PropertyList(values).xml();
    } else if (command == "read") {
        if (words.size() == 2) {
            std::cout << openStepText(PropertyList(values));
        } else if (const auto* value = values.find(words[2])) {
            std::cout << openStepText(*value);
        } else {
            throw ToolExit{1, "",
                           fmt::format("\nThe domain/default pair of ({}, {}) does not exist\n", domain, words[2])};
        }
    } else if (command == "delete") {
        // Without a key the whole domain is emptied but still saved as a file, which keeps
        // readDomain from bringing the built-in values back.
        if (words.size() == 2) {
            values = PlistDictionary();
        } else if (!values.erase(words[2])) {
            throw ToolExit{1, "",
                           fmt::format("\nThe domain/default pair of ({}, {}) does not exist\n", domain, words[2])};
        }
        save();
    } else if (command == "write") {
        if (words.size() < 4) throw usage;
        const auto& key = words[2];
        const auto& type = words[3];
        Words rest(words.begin() + 4, words.end());
        // For types that take exactly one value; none or several is a usage error.
        auto one = [&]() -> const std::string& {
            if (rest.size() != 1) throw usage;
            return rest[0];
        };
        if (type == "-string") {
            values.set(key, one());
        } else if (type == "-int" || type == "-integer") {
            char* end = nullptr;
            // one() returns a reference into rest, so the text that end points into is still alive
            // when it is tested on the next line.
            long long n = std::strtoll(one().c_str(), &end, 10);
            if (*end) throw usage;
            values.set(key, static_cast<std::int64_t>(n));
        } else if (type == "-float") {
            char* end = nullptr;
            double n = std::strtod(one().c_str(), &end);
            if (*end) throw usage;
            values.set(key, n);
        } else if (type == "-bool" || type == "-boolean") {
            // A copy, because it is lowered in place: "YES" becomes "yes" and is stored as a
            // boolean true, not as text.
            auto v = one();
            for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (v != "yes" && v != "no" && v != "true" && v != "false" && v != "1" && v != "0") throw usage;
            values.set(key, v == "yes" || v == "true" || v == "1");
        } else if (type == "-array") {
            PropertyList::Array items;
            for (const auto& item : rest) items.emplace_back(item);
            values.set(key, items);
        } else if (type == "-array-add") {
            PropertyList::Array items;
            // Starts from a copy of the present array; a key that is missing or holds another kind
            // of value starts from an empty one, and its old value is replaced.
            if (const auto* old = values.find(key); old && old->array()) items = *old->array();
            for (const auto& item : rest) items.emplace_back(item);
            values.set(key, items);
        } else if (type == "-dict") {
            // Keys and values alternate, so "a 1 b 2" gives a = "1" and b = "2", both as text. The
            // dictionary replaces the old value and isn't merged with it.
            if (rest.size() % 2) throw usage;
            PlistDictionary dictionary;
            for (std::size_t i = 0; i < rest.size(); i += 2) dictionary.set(rest[i], rest[i + 1]);
            values.set(key, dictionary);
        } else if (rest.empty()) {
            // Reached with "write <domain> <key> hello", where the word in the type's place is the
            // value itself.
            values.set(key, type);  // a plain value is text
        } else {
            throw usage;
        }
        save();
    } else {
        throw usage;
    }
}

}  // namespace

// The leading options are checked but change nothing in how the tool runs.
void simctlSpawn(SimulatorHome& home, const Words& words) {
    std::size_t i = 0;
    for (; i < words.size() && words[i].starts_with("-"); ++i) {
        const auto& word = words[i];
        if (word != "-w" && word != "--wait-for-debugger" && word != "-s" && word != "--standalone" &&
            !word.starts_with("--arch=") && !word.starts_with("-a")) {
            throw usageError(fmt::format("Unknown option '{}'", word));
        }
    }
    if (words.size() < i + 2) {
        throw usageError("Usage: simctl spawn [-w | --wait-for-debugger] [-s | --standalone] [-a <arch> | "
                         "--arch=<arch>] <device> <path to executable> [<argv 1> <argv 2> ... <argv n>]");
    }
    // Throws for an unknown device or one that isn't booted, so the tools below start with a
    // booted one.
    auto device = home.bootedDevice(words[i]);
    // Chosen by the last part of the path, so "/usr/bin/defaults" and "defaults" both reach the
    // version here, before any file of that path is looked at.
    auto tool = baseName(words[i + 1]);
    Words arguments(words.begin() + i + 2, words.end());
    if (tool == "launchctl") return launchctl(home, device, arguments);
    if (tool == "defaults") return defaults(home, device, arguments);
    if (tool == "notifyutil") return notifyutil(home, device, arguments);
    if (tool == "log") return simulatorLogTool(home, device, arguments);
    // Any other program has to be given as an absolute path to a regular file; a bare name such as
    // "mytool" gets the POSIX error 2.
    if (const fs::path program = words[i + 1]; program.is_absolute() && fs::is_regular_file(program))
        spawnProgram(home, device, program, arguments);
    throw simctlError("NSPOSIXErrorDomain", 2, "No such file or directory");
}

}  // namespace tolvane::standin
