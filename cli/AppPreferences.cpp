#include "cli/AppPreferences.h"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/StoredFile.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

// The file's values in a store of their own, so the typed readers are the
// app's own and nothing on disk is touched (a file store would move an
// unreadable file aside).
std::shared_ptr<UserDefaults> storedValues(const std::filesystem::path& file) {
    auto values = UserDefaults::inMemory();
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state != StoredFile::State::read) return values;
    auto parsed = readJson(stored.bytes);
    if (parsed.is_discarded() || !parsed.is_object()) return values;
    for (auto& [key, value] : parsed.items()) values->set(key, value);
    return values;
}

}  // namespace

AppPreferences::AppPreferences(std::string bundleID) : bundleID_(std::move(bundleID)) {}

std::filesystem::path AppPreferences::file() const { return UserDefaults::standardPath(); }

std::optional<std::int64_t> AppPreferences::integer(const std::string& key) const {
    return storedValues(file())->integer(key);
}

std::optional<bool> AppPreferences::boolean(const std::string& key) const {
    return storedValues(file())->boolean(key);
}

void AppPreferences::setBoolean(const std::string& key, bool value) const {
    const auto path = file();
    UserDefaults::file(path)->set(key, value);
    // The store keeps a change it couldn't write for its own run only; the
    // app reads the file, so only what reached the file counts.
    if (boolean(key) != value) throw std::runtime_error("Couldn't save Tolvane's settings in " + path.string() + ".");
}

}  // namespace tolvane
