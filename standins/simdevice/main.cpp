// tolvane-simdevice: one booted virtual simulator. The stand-in's boot
// starts it with the device's record; it serves the device's socket in the
// runtime folder, says so by making <runtime>/ready, and ends cleanly on
// SIGTERM (or SIGINT), or when its runtime folder goes.
//
//   tolvane-simdevice --udid <UDID> --data <folder> --runtime <folder>
//                     [--name <name>] [--product-type <type>]
//                     [--device-type <identifier>] [--runtime-id <identifier>]
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <fmt/format.h>

#include "ending/EndingSignals.h"
#include "foundation/OwnerOnlyFile.h"
#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServer.h"
#include "simdevice/DeviceServices.h"
#include "simdevice/SimulatorTies.h"
#include "simdevice/VirtualDevice.h"
#include "simdevice/WebDebugDaemon.h"

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

constexpr const char* usage =
    "usage: tolvane-simdevice --udid <UDID> --data <folder> --runtime <folder> [--name <name>]\n"
    "       [--product-type <type>] [--device-type <identifier>] [--runtime-id <identifier>]\n";

std::optional<simdevice::DeviceOptions> parseOptions(int argc, char** argv) {
    std::map<std::string, std::string> given;
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (!name.starts_with("--") || i + 1 >= argc) return std::nullopt;
        given[name.substr(2)] = argv[i + 1];
    }
    simdevice::DeviceOptions options;
    for (auto& [name, value] : given) {
        if (name == "udid") options.udid = value;
        else if (name == "name") options.name = value;
        else if (name == "product-type") options.productType = value;
        else if (name == "device-type") options.deviceTypeIdentifier = value;
        else if (name == "runtime-id") options.runtimeIdentifier = value;
        else if (name == "data") options.dataPath = value;
        else if (name == "runtime") options.runtimePath = value;
        else return std::nullopt;
    }
    if (options.udid.empty() || options.dataPath.empty() || options.runtimePath.empty()) return std::nullopt;
    return options;
}

// Made under a temporary name and renamed, so whoever waits for it never
// sees half of it.
void markReady(const fs::path& runtime) {
    writeFileReplacing(runtime / priv::virtualdevice::readyName, std::to_string(::getpid()) + "\n", 0600);
}

// The folder's device and inode; nothing when it is gone.
std::optional<std::pair<dev_t, ino_t>> folderIdentity(const fs::path& folder) {
    struct stat about {};
    if (::stat(folder.c_str(), &about) != 0) return std::nullopt;
    return std::pair(about.st_dev, about.st_ino);
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    const sigset_t ending = standin::holdEndingSignals();
    Log::setEcho([](const std::string& line) {
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    });

    try {
        simdevice::VirtualDevice device(*options);
        simdevice::DeviceServices services(device);
        simdevice::DeviceServer server(services, options->runtimePath);
        // What Web Inspector clients find through RWI_LISTEN_SOCKET.
        simdevice::WebDebugDaemon webInspector(options->runtimePath);
        // The stand-in's apps, shell and settings, followed from here on.
        simdevice::SimulatorTies ties(device, {options->udid, options->runtimePath,
                                               options->dataPath.parent_path(), options->dataPath,
                                               simdevice::SimulatorTies::xcrunBesideThisProgram()});
        // Known before anyone is told the device serves: a shutdown may
        // follow at once.
        auto folder = folderIdentity(options->runtimePath);
        markReady(options->runtimePath);
        Log::info(fmt::format("virtual device {} serving", options->udid));
        // A device whose runtime folder went (its home removed without a
        // shutdown) or was made anew (booted again meanwhile) has no one
        // left to serve.
        const timespec tick{0, 250'000'000};
        for (;;) {
            int received = sigtimedwait(&ending, nullptr, &tick);
            if (received > 0) {
                Log::info(fmt::format("virtual device {} shutting down (signal {})", options->udid, received));
                break;
            }
            if (folderIdentity(options->runtimePath) != folder) {
                Log::info(fmt::format("virtual device {} shutting down (its runtime folder went)", options->udid));
                break;
            }
        }
        services.setState(static_cast<std::uint64_t>(priv::DeviceState::shuttingDown));
        webInspector.stop();
        server.stop();
    } catch (const std::exception& error) {
        Log::error(fmt::format("virtual device {} failed: {}", options->udid, error.what()));
        return 1;
    }
    Log::setEcho({});
    return 0;
}
