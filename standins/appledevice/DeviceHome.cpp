#include "appledevice/DeviceHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "foundation/FileNames.h"
#include "foundation/StoredFile.h"

namespace tolvane::appledevice {

DeviceHome::DeviceHome(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path DeviceHome::identityFile() const {
    return root_ / "device.plist";
}
std::filesystem::path DeviceHome::usbmuxdFolder() const {
    return root_ / "usbmuxd";
}
std::filesystem::path DeviceHome::systemConfigurationFile() const {
    return usbmuxdFolder() / "SystemConfiguration.plist";
}
std::filesystem::path DeviceHome::usbmuxdPairRecord(const std::string& udid) const {
    // The device may be told any UDID: as usbmuxd's own store, the record
    // stays one file in its folder whatever the UDID is.
    return usbmuxdFolder() / (fileNames::encoded(udid) + ".plist");
}
std::filesystem::path DeviceHome::lockdownFolder() const {
    return root_ / "lockdown";
}
std::filesystem::path DeviceHome::devicePairRecord(const std::string& hostID) const {
    return lockdownFolder() / "pair_records" / (hostID + ".plist");
}
std::filesystem::path DeviceHome::valuesFile() const {
    return lockdownFolder() / "values.plist";
}
std::filesystem::path DeviceHome::appsFile() const {
    return root_ / "apps.plist";
}
std::filesystem::path DeviceHome::controlSocket() const {
    return root_ / "control.sock";
}

void DeviceHome::makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path walked;
    for (const auto& part : folder) {
        walked /= part;
        if (walked == walked.root_path() || walked.empty()) continue;
        if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "can't make " + walked.string());
    }
    if (::chmod(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "can't protect " + folder.string());
}

std::optional<PlistDictionary> DeviceHome::readDictionary(const std::filesystem::path& file) {
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state == StoredFile::State::refused)
        std::cerr << "tolvane-appledevice: " << stored.sentence(file) << "\n";
    if (stored.state != StoredFile::State::read) return std::nullopt;
    try {
        auto value = PropertyList::read(stored.bytes);
        if (auto* dictionary = value.dictionary()) return std::move(*dictionary);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void DeviceHome::writePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    makePrivateFolder(file.parent_path());
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".new");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't write " + temporary.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int why = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(why, std::generic_category(), "can't write " + temporary.string());
        }
        written += std::size_t(n);
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int why = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(why, std::generic_category(), "can't write " + file.string());
    }
}

bool isSafeRecordName(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace tolvane::appledevice
