// The virtual iPhone's program: serves a device over a usbmuxd socket.
//
//   tolvane-appledevice --usbmuxd <socket path> --home <folder> [--udid <UDID>]
//                       [--name "…"] [--model iPhone18,3] [--ios 27.0] [--trust]
//                       [--no-ddi] [--network <Mac state folder>]
//
// --udid sets the UDID the device lists itself with (usbmuxd's SerialNumber,
// lockdown's UniqueDeviceID), kept in its home; without it the device keeps
// the one its home holds, or picks one on its first start. Any text but the
// empty one is taken as it is, since a real device may say anything.
// --model chooses the kind of device: "iPhone19,4" is the foldable (a hinge
// and an orientation picker, a pose feed), "Watch…" an Apple Watch (a
// Digital Crown).
// With --no-ddi it starts as after a restart, without its developer disk
// image (and so without its developer services) until a host installs it.
// With --network it also serves its face on the local network (loopback),
// described in that folder for the Mac tools' stand-ins (NetworkFace.h).
//
// It prints "ready <socket path>" once it serves, and ends on SIGTERM or SIGINT.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "appledevice/DeviceControl.h"
#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/NetworkFace.h"
#include "appledevice/PasteboardService.h"
#include "appledevice/UsbmuxServer.h"
#include "ending/EndingSignals.h"

using namespace tolvane::appledevice;

namespace {

void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: tolvane-appledevice --usbmuxd <socket path> --home <folder> [--udid UDID] [--name NAME] "
                     "[--model iPhone18,3] [--ios 27.0] [--trust] [--no-ddi] [--network FOLDER]\n");
}

int usage(const char* why) {
    std::fprintf(stderr, "tolvane-appledevice: %s\n", why);
    printUsage(stderr);
    return 2;
}

// Asked for its usage (--help, -h): printed.
bool printedHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return true;
        }
    return false;
}

// An identity with nothing given: what the device's home holds stands.
DeviceIdentity nothingGiven() {
    DeviceIdentity given;
    given.name.clear();
    given.productType.clear();
    given.productVersion.clear();
    return given;
}

// A screen picture is 12 MB, made on one thread and freed on another:
// kept in the threads' heaps once freed, as the allocator's own rising
// threshold would have them, a mirrored device held hundreds of MB it no
// longer used. Buffers this large go back to the system when freed.
void giveLargeBuffersBack() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, 2);
}

}  // namespace

int main(int argc, char** argv) {
    giveLargeBuffersBack();
    std::string socketPath;
    std::string home;
    if (printedHelp(argc, argv)) return 0;
    DeviceIdentity given = nothingGiven();
    bool trust = false;
    bool developerImage = true;
    std::string network;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (option == "--trust") {
            trust = true;
            continue;
        }
        if (option == "--no-ddi") {
            developerImage = false;
            continue;
        }
        if (option != "--usbmuxd" && option != "--home" && option != "--udid" && option != "--name" &&
            option != "--model" && option != "--ios" && option != "--network")
            return usage(("unknown option " + option).c_str());
        if (!(value = next())) return usage((option + " needs a value").c_str());
        if (option == "--usbmuxd") socketPath = value;
        if (option == "--home") home = value;
        if (option == "--udid") given.udid = value;
        if (option == "--name") given.name = value;
        if (option == "--model") given.productType = value;
        if (option == "--ios") given.productVersion = value;
        if (option == "--network") network = value;
    }
    if (socketPath.empty() || home.empty()) return usage("--usbmuxd and --home are needed");

    const sigset_t ending = tolvane::standin::holdEndingSignals();

    try {
        DeviceState state(DeviceHome(home), given);
        DeviceScreen screen(home, state.identity().productType);
        state.attachScreen(&screen);
        // An app brought to the front on the screen runs as a process.
        screen.setLaunchHook([&state](const std::string& bundleID) { state.launchProcess(bundleID); });
        // Control Center's Orientation Lock is the device's Lock Rotation.
        linkLockRotation(state, screen);
        // It lays out, draws and takes its edge swipes in the turned interface.
        linkInterfaceTurns(state, screen);
        // Command-V pastes what the device's pasteboard holds.
        screen.setPasteSource([&state] { return state.pasteboard().text(); });
        screen.setCopySink([&state](const std::string& text) { state.pasteboard().setText(text); });
        state.setAutoTrust(trust);
        state.setDeveloperImageMounted(developerImage);

        DevicePorts ports;
        Lockdownd lockdownd(state, ports, ServiceRegistry::builtIn());
        ports.listen(Lockdownd::port, [&lockdownd](int fd) { lockdownd.serve(fd); });

        UsbmuxServer usbmuxd(state, ports);
        // Plugged in (first or again) while it trusts no host here, the
        // device asks its user, as usbmuxd pairs with a device it holds no
        // trusted record of.
        const auto askUnlessTrusted = [&state] {
            if (state.trustState() != DeviceState::Trust::trusted) state.requestTrust();
        };
        DeviceControl control(state, screen, {[&] {
                                                  usbmuxd.attach();
                                                  askUnlessTrusted();
                                              },
                                              [&] { usbmuxd.detach(); }});
        control.start(state.home().controlSocket());
        askUnlessTrusted();
        usbmuxd.start(socketPath);
        std::unique_ptr<NetworkFace> face;
        if (!network.empty()) face = std::make_unique<NetworkFace>(state, network);

        std::printf("ready %s\n", socketPath.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&ending, &received);
        std::remove(socketPath.c_str());
        std::remove(state.home().controlSocket().c_str());
        // Connection threads are detached and may still hold the state:
        // leave without running destructors under them.
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-appledevice: %s\n", e.what());
        return 1;
    }
}
