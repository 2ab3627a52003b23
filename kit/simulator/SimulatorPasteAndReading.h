#pragma once
// What the simulator back end does for a simulator by its UDID without the
// screen feed: one accessibility reading, and the paste permission for the
// app in front or for the app a refused paste was meant for. A simulator
// can't show its "Allow Paste?" question to a person watching the mirror,
// so the permission is written into its privacy database first.
//
// Each operation takes the back end's device while it is attached (read
// under the back end's lock; the UDID is then not used), or null: then the
// simulator is found by its UDID on CoreSimulator's queue.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/SimulatorTypes.h"
#include "foundation/Clock.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane {

class SimDevice;

namespace SimulatorPasteAndReading {

// The attached device, else the simulator with that UDID ("No simulator
// <udid>" when there is none).
std::shared_ptr<SimDevice> findDevice(const std::string& udid, const std::shared_ptr<SimDevice>& attached);

// Every element of the app in front, with the focus engine on Apple TV
// only. An incomplete accessibility interface fails at once (Failure
// unavailable), before the simulator is looked for.
SimulatorAccessibility::Reading readAccessibility(const std::string& udid, const std::shared_ptr<SimDevice>& attached,
                                                  SimulatorPlatform platform);

struct PrivacyDatabase {
    std::shared_ptr<SimDevice> device;
    std::filesystem::path file;  // the data folder + "Library/TCC/TCC.db"
};
// Fails with "CoreSimulator didn't say where the simulator keeps its data"
// when the data folder can't be read.
PrivacyDatabase privacyDatabase(const std::string& udid, const std::shared_ptr<SimDevice>& attached);

// The bundle identifier of the app in front once it may paste; nothing when
// it could already, or when the front process is no app (the home screen):
// then the database is not opened.
std::optional<std::string> allowFrontmostPasting(const std::string& udid, const std::shared_ptr<SimDevice>& attached);

// Grants the permission again to `askingApp` when it was refused a paste at
// or after `since`: the identifiers that may now paste (it, or none).
std::vector<std::string> allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                             const std::string& askingApp, const std::shared_ptr<SimDevice>& attached);

}  // namespace SimulatorPasteAndReading
}  // namespace tolvane
