#include "simulator/SimulatorLaunchdStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/StoredFile.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The file's bytes; nothing when it does not exist. What isn't a list the
// app could have written (a FIFO, a link to /dev/zero, a file of
// megabytes) is told, naming it, and left as it is.
std::optional<std::string> readFile(const fs::path& path) {
    auto stored = StoredFile::read(path, StoredFile::recordLimit);
    if (stored.state == StoredFile::State::missing) return std::nullopt;
    if (stored.state == StoredFile::State::refused) throw TolvaneError(stored.sentence(path));
    return std::move(stored.bytes);
}

}  // namespace

fs::path SimulatorLaunchdStore::defaultRoot() {
    const char* chosen = std::getenv("TOLVANE_SIM_LAUNCHD_ROOT");
    return chosen && *chosen ? fs::path(chosen) : fs::path("/private/var/tmp");
}

fs::path SimulatorLaunchdStore::listPath(const std::string& udid) const {
    if (!Uuid::parse(udid)) throw TolvaneError("\"" + udid + "\" isn't a simulator's UDID");
    return root / ("com.apple.CoreSimulator.SimDevice." + udid) / "disabled.plist";
}

std::map<std::string, bool> SimulatorLaunchdStore::read(const std::string& udid) const {
    std::map<std::string, bool> values;
    const auto bytes = readFile(listPath(udid));
    if (!bytes) return values;
    const auto list = PropertyList::read(*bytes);
    const auto* dictionary = list.dictionary();
    if (!dictionary) return values;
    for (const auto& [label, value] : *dictionary)
        if (const bool* flag = value.boolean()) values[label] = *flag;
    return values;
}

SimulatorLaunchdStore::Changes SimulatorLaunchdStore::update(const std::string& udid, const Changes& changes) const {
    const fs::path path = listPath(udid);
    const auto bytes = readFile(path);
    PropertyList list = bytes ? PropertyList::read(*bytes) : PropertyList(PlistDictionary());
    auto* dictionary = list.dictionary();
    if (!dictionary) throw TolvaneError(path.string() + " isn't a dictionary");

    Changes previous;
    for (const auto& [label, wanted] : changes) {
        const PropertyList* entry = dictionary->find(label);
        const std::optional<bool> current =
            entry && entry->boolean() ? std::optional<bool>(*entry->boolean()) : std::nullopt;
        if (wanted) {
            if (current == wanted) continue;
            previous[label] = current;
            dictionary->set(label, *wanted);
        } else if (current) {
            previous[label] = current;
            dictionary->erase(label);
        }
    }
    if (previous.empty()) return previous;
    // Folders made here get 0700; the list is written under a temporary name
    // and renamed into place, then opened to reading for the simulator.
    writeOwnerOnlyFile(path, list.xml());
    ::chmod(path.c_str(), 0644);
    return previous;
}

}  // namespace tolvane
