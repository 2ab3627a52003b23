/*
 * Ties device lookup, accessibility reading and paste permission together for a simulator known by
 * its UDID. Each operation first settles on a device through findDevice; the paste operations then
 * derive the privacy database's path from its data folder and leave the database work to
 * SimulatorPastePermission. Nothing is kept between calls.
 */
#include "simulator/SimulatorPasteAndReading.h"

#include "foundation/TolvaneError.h"
#include "platform/ProcessList.h"
#include "private/TLSimulatorAccessibility.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorPastePermission.h"

namespace tolvane::SimulatorPasteAndReading {

std::shared_ptr<SimDevice> findDevice(const std::string& udid, const std::shared_ptr<SimDevice>& attached) {
    if (attached) return attached;
    // The work holds its own copy of the UDID, so it doesn't depend on the caller's string.
    return offload([udid] { return CoreSimulator::device(udid); });
}

SimulatorAccessibility::Reading readAccessibility(const std::string& udid, const std::shared_ptr<SimDevice>& attached,
                                                  SimulatorPlatform platform) {
    if (auto reason = priv::TLSimulatorAccessibilityUnavailableReason())
        throw SimulatorAccessibility::Failure::unavailable(*reason);
    const auto device = findDevice(udid, attached);
    return SimulatorAccessibility::read(*device, platform == SimulatorPlatform::tvOS);
}

PrivacyDatabase privacyDatabase(const std::string& udid, const std::shared_ptr<SimDevice>& attached) {
    // The lookup stands outside the try, so a simulator that isn't found keeps its own error,
    // while a failed folder reading ends in the message below.
    auto device = findDevice(udid, attached);
    std::filesystem::path dataFolder;
    try {
        dataFolder = CoreSimulator::catchingExceptions("read the simulator's data folder",
                                                       [&] { return device->dataFolder(); });
    } catch (const std::exception&) {
        dataFolder.clear();
    }
    // A device that names no folder has said nothing either.
    if (dataFolder.empty()) throw TolvaneError("CoreSimulator didn't say where the simulator keeps its data");
    return {std::move(device), dataFolder / "Library/TCC/TCC.db"};
}

// Goes from the front process to its executable, to the enclosing .app folder, to the bundle
// identifier. A step that finds nothing ends the call before the database is opened. The
// database's path is settled first, though, so a simulator without a readable data folder fails
// even with the home screen in front.
std::optional<std::string> allowFrontmostPasting(const std::string& udid, const std::shared_ptr<SimDevice>& attached) {
    const auto database = privacyDatabase(udid, attached);
    const auto pid = SimulatorAccessibility::frontmostProcess(*database.device);
    const auto executable = ProcessList::machine().executablePath(pid);
    if (!executable) return std::nullopt;
    const auto appFolder = SimulatorPastePermission::enclosingAppBundle(*executable);
    if (!appFolder) return std::nullopt;
    auto bundleID = Simctl::bundleIdentifier(*appFolder);
    if (!bundleID) return std::nullopt;
    // False means the app was already allowed, so there is no change to report.
    if (!SimulatorPastePermission::allowing(*bundleID, database.file)) return std::nullopt;
    return bundleID;
}

// Goes by the app the paste was meant for and not by the one in front, which may have changed
// since.
std::vector<std::string> allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                             const std::string& askingApp, const std::shared_ptr<SimDevice>& attached) {
    const auto database = privacyDatabase(udid, attached);
    return SimulatorPastePermission::allowingRefused(since, database.file, askingApp);
}

}  // namespace tolvane::SimulatorPasteAndReading
