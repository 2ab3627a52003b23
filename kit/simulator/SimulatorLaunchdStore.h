#pragma once
// A simulator's launchd list of switched-off jobs, "disabled.plist" in
// "com.apple.CoreSimulator.SimDevice.<UDID>" inside the store's root, which
// the simulator's launchd reads when it boots. Only entries whose value is a
// boolean are seen (true: switched off, false: explicitly on); every other
// entry is kept as it is when the file is rewritten.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvane {

struct SimulatorLaunchdStore {
    // Label → new value, or no value to remove the key.
    using Changes = std::map<std::string, std::optional<bool>>;

    std::filesystem::path root;

    explicit SimulatorLaunchdStore(std::filesystem::path root_) : root(std::move(root_)) {}

    // Where simulators look for their lists: $TOLVANE_SIM_LAUNCHD_ROOT when it
    // is set, else "/private/var/tmp".
    static std::filesystem::path defaultRoot();

    // The list's file; throws when the UDID is not a UUID, so no other text
    // ever becomes part of a path.
    std::filesystem::path listPath(const std::string& udid) const;

    // Label → value; empty when there is no list or its top level is not a
    // dictionary. Throws when the file can't be read or isn't a property list.
    std::map<std::string, bool> read(const std::string& udid) const;

    // Applies the changes and returns the values they replaced (no value for
    // a key that held no boolean). Writes nothing when nothing changes.
    // Throws when the list can't be read, isn't a dictionary, or can't be
    // written; the file is unchanged then.
    Changes update(const std::string& udid, const Changes& changes) const;

    bool operator==(const SimulatorLaunchdStore&) const = default;
};

}  // namespace tolvane
