// devicectl's real devices, as CoreDevice on the Mac knows them (the Mac
// state folder, macstate/MacState.h, where each virtual iPhone's network
// face describes itself): the device list, and the notification observer
// that holds a device's tunnel up while it runs.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "SimulatorHome.h"
#include "macstate/MacState.h"

namespace tolvane::standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds one device's entry for the list. Fields the record lacks take the defaults given here, so
// a sparse record still lists in full. The tunnel state has three cases: an offline device is
// "unavailable" whatever mac::tunnelHeld would say, an online one is "connected" while its tunnel
// is held, and otherwise "disconnected".
json listedDevice(const mac::DeviceRecord& device) {
    const auto& f = device.fields;
    const auto udid = device.udid();
    const bool online = device.online();
    const bool held = online && mac::tunnelHeld(udid);
    json connection{{"authenticationType", "manualPairing"},
                    {"isMobileDeviceOnly", false},
                    {"pairingState", f.value("pairingState", "paired")},
                    {"potentialHostnames", json::array({udid + ".coredevice.local", f.value("identifier", "") + ".coredevice.local"})},
                    {"tunnelState", !online ? "unavailable" : held ? "connected" : "disconnected"}};
    // Connection details are left out, not set to null, when they don't apply: an offline device
    // has no transport, and an online one whose tunnel isn't held has no tunnel address.
    if (online) connection["transportType"] = f.value("transportType", "localNetwork");
    if (held) {
        connection["tunnelIPAddress"] = f.value("tunnelAddress", "::1");
        connection["tunnelTransportProtocol"] = "tcp";
    }
    return {{"capabilities", json::array({{{"featureIdentifier", "com.apple.coredevice.feature.connectdevice"},
                                           {"name", "Connect to Device"}}})},
            {"connectionProperties", connection},
            {"deviceProperties",
             {{"bootState", online ? "booted" : "unknown"},
              {"developerModeStatus", "enabled"},
              {"name", f.value("name", "iPhone")},
              {"osVersionNumber", f.value("osVersion", "27.0")}}},
            {"hardwareProperties",
             {{"deviceType", f.value("deviceType", "iPhone")},
              {"marketingName", f.value("name", "iPhone")},
              {"platform", f.value("platform", "iOS")},
              {"productType", f.value("productType", "iPhone18,3")},
              {"reality", "physical"},
              {"udid", udid}}},
            {"identifier", f.value("identifier", udid)},
            {"visibilityClass", "default"}};
}

// The handler only sets this flag, as little else is allowed inside a signal handler; the loop in
// observe does the real ending. Nothing sets it back to 0, so one stop ends observing for the
// whole process.
volatile sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

// "device notification observe": holds the device's tunnel up until told
// to stop (SIGINT, SIGTERM), until its time-out, or until the device goes.
void observe(SimulatorHome& home, const Words& words) {
    std::string udid, name;
    double timeout = 0;
    // Stops one short of the end, so an option standing last without a value counts as not given.
    // When an option is repeated the last one wins.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--device" || words[i] == "-d") udid = words[i + 1];
        if (words[i] == "--name") name = words[i + 1];
        if (words[i] == "--timeout") timeout = std::atof(words[i + 1].c_str());
    }
    if (udid.empty()) throw devicectlFailure(words, 1, "The --device option is required.");
    if (name.empty()) throw devicectlFailure(words, 1, "The --name option is required.");
    auto device = mac::findDevice(udid);
    if (!device) throw devicectlFailure(words, 1000, "The specified device was not found.");
    // It runs for as long as it holds: other xcrun commands go on meanwhile.
    home.unlock();
    const auto deviceUdid = device->udid();
    // This file's text is printed and the command fails before the online check, so it takes
    // effect for an offline device too.
    if (auto fails = mac::deviceFaultFile(deviceUdid, "hold-fails"); fs::exists(fails)) {
        std::cerr << readText(fails) << std::flush;
        throw ToolExit{1, "", ""};
    }
    if (!device->online())
        throw devicectlFailure(words, 4, "The device is not connected or is unavailable.");

    // The handlers go in before the mark is written. In the other order a signal arriving between
    // the two would kill the process and leave its mark behind.
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Named by process id, so several observers of one device each have their own mark and remove
    // only that.
    const auto mark = mac::holdersFolder(deviceUdid) / std::to_string(::getpid());
    // With the "no-tunnel" file present the command still runs and waits as usual, but writes no
    // mark and no log line.
    const bool bringsTunnel = !fs::exists(mac::deviceFaultFile(deviceUdid, "no-tunnel"));
    if (bringsTunnel) {
        fs::create_directories(mark.parent_path());
        writeText(mark, name + "\n");
        // What remotepairingd notes when it makes the tunnel's client device.
        mac::appendLog({mac::now(), "remotepairingd", 401, "com.apple.dt.remotepairing:tunnel",
                        fmt::format("Created client device for server port {} for device {} ({})",
                                    device->fields.value("rsdPort", 0), deviceUdid, device->fields.value("identifier", ""))});
    }
    const auto started = std::chrono::steady_clock::now();
    std::string lost;
    while (!stopRequested) {
        // A time-out of 0 means no limit; that is also what atof makes of text that isn't a
        // number. The steady clock keeps a change of the Mac's time from altering the wait.
        if (timeout > 0 && std::chrono::steady_clock::now() - started > std::chrono::duration<double>(timeout)) break;
        // Looked up anew on each pass, so a device that vanishes or goes offline ends the wait,
        // usually within about 100 ms.
        auto now = mac::findDevice(deviceUdid);
        if (!now || !now->online()) {
            lost = "The connection to the device was lost.";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::error_code ignored;
    // The mark goes before the failure is thrown, so a lost device leaves none behind. Removing
    // one that was never written is no error.
    fs::remove(mark, ignored);
    if (!lost.empty()) throw devicectlFailure(words, 4, lost);
}

}  // namespace

// Gives the first `count` words that are neither options nor option values. Each word with a
// leading "-" takes the next word with it, except --quiet and -q. So "--timeout 5 device
// notification observe --device X" with a count of 3 gives device, notification, observe.
std::vector<std::string> commandPath(const Words& words, std::size_t count) {
    std::vector<std::string> path;
    for (std::size_t i = 0; i < words.size() && path.size() < count; ++i) {
        if (words[i].starts_with("-")) {
            if (words[i] != "--quiet" && words[i] != "-q") ++i;  // its value
            continue;
        }
        path.push_back(words[i]);
    }
    return path;
}

bool runDevicectlDevices(SimulatorHome& home, const Words& words) {
    // Three words are asked for even though "list devices" has two: a further word then lands in
    // the path and the comparison fails.
    const auto path = commandPath(words, 3);
    if (path == std::vector<std::string>{"list", "devices"}) {
        json listed = json::array();
        for (const auto& device : mac::devices()) listed.push_back(listedDevice(device));
        devicectlSuccess(words, {{"devices", listed}});
        return true;
    }
    if (path == std::vector<std::string>{"device", "notification", "observe"}) {
        observe(home, words);
        return true;
    }
    // False means the command isn't one of these two and nothing was done; failures of the two
    // leave as exceptions.
    return false;
}

}  // namespace tolvane::standin
