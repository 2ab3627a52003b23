#pragma once
// The simulated system's privacy database, <data>/Library/TCC/TCC.db: an
// SQLite file whose "access" table says which app may do what. A device
// makes it at its first boot; the paste permission is read from it and a
// refused paste is written into it, as the system records a refusal.
#include <filesystem>
#include <string>

namespace tolvane::simdevice {

inline constexpr const char* pasteboardService = "kTCCServicePasteboard";

// <data>/Library/TCC/TCC.db.
std::filesystem::path privacyDatabasePath(const std::filesystem::path& dataFolder);

// Makes the database with its access table unless it is there already.
// Throws std::runtime_error when it can't.
void makePrivacyDatabase(const std::filesystem::path& dataFolder);

// Whether the app may paste: its row of the paste service has auth_value 2.
// Otherwise the refusal is recorded (auth_value 0, last_modified now) and
// false comes back. Throws std::runtime_error when the database can't be
// read or written.
bool pasteAllowed(const std::filesystem::path& dataFolder, const std::string& bundleID);

}  // namespace tolvane::simdevice
