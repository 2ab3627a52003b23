#pragma once
// Where the bridge keeps its remote-pairing identity per device: one
// "<UDID>.rppairing" file in the folder TOLVANE_RP_DIR names, else
// "Tolvane/RemotePairing" in $XDG_DATA_HOME (by default ~/.local/share). The file
// holds a private key: the folder is made with mode 0700 and the file
// written with mode 0600 under "<UDID>.partial", then renamed into place.
// A UDID becomes a file name only when it is safe as one (letters, digits,
// '-' and '_').
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/DeviceIdentifier.h"
#include "protocols/remotepairing/RpPairingFile.h"

namespace tolvane::bridge::rpTunnel {

// The identity file's path for the UDID (letters upper-cased); nothing
// without a folder or for a UDID that is no safe file name.
std::optional<std::filesystem::path> path(const DeviceIdentifier& udid);
// The stored identity; nothing when there is no file or it can't be read.
// What stands in its place that is no identity file (a FIFO, a link, a
// folder, more than a record's bound) is refused unread, and `refusal`, when
// given, gets the sentence that names it.
std::optional<quellink::remotepairing::RpPairingFile> load(const DeviceIdentifier& udid,
                                                           std::string* refusal = nullptr);
// Throws quellink::IoError: "no home folder", "unsafe device identifier",
// or the system's error of the step that failed.
void save(const DeviceIdentifier& udid, const quellink::remotepairing::RpPairingFile& identity);
// "Tolvane <32 hex digits of the host UUID> <uid>", from which new
// identities are generated.
std::string identity();

}  // namespace tolvane::bridge::rpTunnel
