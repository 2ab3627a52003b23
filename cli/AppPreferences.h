#pragma once
// The app's stored settings as tolvane-cli reads and writes them without
// the app: the app's own settings file (its user defaults), read in place
// and changed in one locked, atomic step that keeps every other key.
//
//   auto port = AppPreferences(bundleID).integer("mcpPort");
//   AppPreferences(bundleID).setBoolean("mcpEnabled", true);
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

class AppPreferences {
  public:
    // The settings of the app with this bundle identifier. The app keeps
    // one settings file per user, whichever copy runs, so every identifier
    // reads the same file.
    explicit AppPreferences(std::string bundleID);

    const std::string& bundleID() const { return bundleID_; }
    // The file read and written: the app's user defaults.
    std::filesystem::path file() const;

    // The stored value when it is there with that type; nothing otherwise
    // (also when the file is missing or unreadable). Reading changes
    // nothing on disk.
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

    // Stores the value and checks that the file on disk now holds it, so
    // the app finds it at its next launch. Throws std::runtime_error naming
    // the file when it could not be saved.
    void setBoolean(const std::string& key, bool value) const;

  private:
    std::string bundleID_;
};

}  // namespace tolvane
