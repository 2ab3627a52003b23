#include "bridge/RpPairingStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "foundation/DeviceIdentifier.h"
#include "foundation/FileNames.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/Uuid.h"
#include "protocols/quellink/IoError.h"

namespace tolvane::bridge::rpTunnel {

namespace fs = std::filesystem;
using quellink::IoError;
using quellink::remotepairing::RpPairingFile;

namespace {

std::optional<fs::path> folder() {
    // An empty setting counts as none, as the framework reads it: never the
    // working folder.
    if (const char* dir = std::getenv("TOLVANE_RP_DIR"); dir && *dir) return fs::path(dir);
    // The Linux counterpart of Application Support: $XDG_DATA_HOME, else
    // ~/.local/share; with neither that nor HOME there is no place.
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if ((!data || !*data) && (!home || !*home)) return std::nullopt;
    return paths::tolvaneSupport() / "RemotePairing";
}


void makeFolders(const fs::path& dir) {
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) throw IoError::fromErrno(errno);
    }
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError::fromErrno(errno);
        done += static_cast<std::size_t>(n);
    }
}

// The machine's identity as 32 lower-case hexadecimal digits: the system's
// machine id, the Linux counterpart of the host UUID.
std::optional<std::string> hostUuid() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto text = paths::readContents(file, 0, 64);
        if (!text) continue;
        std::string digits;
        for (char c : *text)
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(c));
        if (digits.size() == 32) return digits;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> path(const DeviceIdentifier& udid) {
    // A UDID names a file only when it can't leave the folder or hide.
    if (!fileNames::isSafe(udid.text())) return std::nullopt;
    auto dir = folder();
    if (!dir) return std::nullopt;
    return *dir / (udid.canonical() + ".rppairing");
}

std::optional<RpPairingFile> load(const DeviceIdentifier& udid, std::string* refusal) {
    auto file = path(udid);
    if (!file) return std::nullopt;
    // A key and a few identifiers: a small record.
    const auto stored = StoredFile::read(*file, StoredFile::recordLimit);
    if (stored.state == StoredFile::State::refused && refusal) *refusal = stored.sentence(*file);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    const auto& bytes = stored.bytes;
    try {
        return RpPairingFile::fromBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void save(const DeviceIdentifier& udid, const RpPairingFile& identity) {
    if (!folder()) throw IoError(IoError::Kind::NotFound, "no home folder");
    auto file = path(udid);
    if (!file) throw IoError(IoError::Kind::InvalidInput, "unsafe device identifier");
    makeFolders(file->parent_path());
    auto partial = *file;
    partial.replace_extension("partial");
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw IoError::fromErrno(errno);
    try {
        // A file left by an older run may have a wider mode.
        if (::fchmod(fd, 0600) != 0) throw IoError::fromErrno(errno);
        writeAll(fd, identity.toBytes());
        if (::fsync(fd) != 0) throw IoError::fromErrno(errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw IoError::fromErrno(errno);
    if (::rename(partial.c_str(), file->c_str()) != 0) throw IoError::fromErrno(errno);
}

std::string identity() {
    auto digits = hostUuid();
    if (!digits) {
        digits.emplace();
        // Held by name: the loop would otherwise walk the bytes of a Uuid
        // already gone.
        const auto fresh = Uuid::random();
        for (auto byte : fresh.bytes()) *digits += fmt::format("{:02x}", byte);
    }
    return fmt::format("Tolvane {} {}", *digits, ::getuid());
}

}  // namespace tolvane::bridge::rpTunnel
