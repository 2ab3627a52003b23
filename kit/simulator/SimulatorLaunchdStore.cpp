#include "simulator/SimulatorLaunchdStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The file's bytes; nothing when it does not exist.
std::optional<std::string> readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw TolvaneError("Couldn't read " + path.string() + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw TolvaneError("Couldn't read " + path.string() + ": " + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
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
