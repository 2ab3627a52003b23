#pragma once
// The folder where the native bridge keeps the record of each device it
// paired with over the network on its own, one "<UDID>.rppairing" file per
// device. The framework only names these files and deletes one when the
// user unpairs its device, so the bridge pairs afresh next time; what the
// files hold is the bridge's business.
#include <filesystem>
#include <string>

namespace tolvane::RemotePairings {

// $TOLVANE_RP_DIR when it is set and not empty (unchecked), else
// "RemotePairing" in Tolvane's Application Support folder. Neither made
// nor looked at.
std::filesystem::path folder();

// The record file of a device: its UDID in upper case + ".rppairing".
std::filesystem::path file(const std::string& udid, const std::filesystem::path& folder);

// Deletes the device's record file if there is one. Never fails: a missing
// file or a removal the system refuses is left as it is. A UDID that could
// name a file outside the folder (anything but letters, digits, '-' and '_')
// deletes nothing, as the bridge never writes a file for one.
void forget(const std::string& udid, const std::filesystem::path& folder) noexcept;

}  // namespace tolvane::RemotePairings
