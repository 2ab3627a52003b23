#include "FileTrees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "FileTasks.h"
#include "TransferStats.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::files {

namespace {

// The pieces of a "/"-separated text that name something: empty pieces and
// "." dropped.
std::vector<std::string> namedPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return pieces;
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

}  // namespace

std::string osErrorText(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string cleanDevicePath(const std::string& text) {
    auto pieces = namedPieces(text);
    bool climbs = false;
    for (const auto& piece : pieces) climbs = climbs || piece == "..";
    if (pieces.empty() || climbs) throw TaskFailure("invalid path '" + text + "'");
    std::string cleaned;
    for (const auto& piece : pieces) cleaned += "/" + piece;
    return cleaned;
}

std::string containerPath(const std::string& text) {
    if (namedPieces(text).empty()) return "/";
    return cleanDevicePath(text);
}

std::string containerError(const std::string& bundleId, const quellink::QuellinkError& error) {
    const std::string debug = error.debugText();
    if (contains(debug, "InstallationLookupFailed") || contains(debug, "ApplicationLookupFailed"))
        return bundleId + " is not installed";
    if (contains(debug, "Permission") || contains(debug, "AccessDenied") || contains(debug, "NotAllowed"))
        return bundleId +
               "'s data container isn't shared: iOS only opens the containers of apps installed for "
               "development "
               "(from Xcode or Build & Run)";
    if (contains(debug, "UnexpectedEof") || contains(debug, "close_notify"))
        return "iOS didn't open " + bundleId +
               "'s data container: it only shares the containers of apps installed for development (from "
               "Xcode or "
               "Build & Run), and the app must be installed";
    return bundleId + ": " + debug;
}

std::optional<std::string> localChild(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalFile::~LocalFile() {
    close();
}

int LocalFile::writeAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

void LocalFile::setModified(std::int64_t nanosecondsSince1970) {
    std::int64_t milliseconds = nanosecondsSince1970 / 1'000'000;
    if (milliseconds < 0) milliseconds = 0;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(milliseconds / 1000);
    times[1].tv_nsec = static_cast<long>((milliseconds % 1000) * 1'000'000);
    (void)::futimens(fd_, times);
}

void LocalFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

LocalTree::Dir LocalTree::dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return Dir::made;
    if (errno == EEXIST) return Dir::alreadyThere;
    throw TaskFailure("write " + path + ": " + osErrorText(errno));
}

std::optional<LocalFile> LocalTree::file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return LocalFile(fd);
    if (errno == EEXIST || errno == ELOOP) return std::nullopt;
    throw TaskFailure("write " + path + ": " + osErrorText(errno));
}

void LocalTree::link(std::string target, std::string localPath, std::string devicePath) {
    links_.push_back({std::move(target), std::move(localPath), std::move(devicePath)});
}

void LocalTree::finish(Stats& stats) {
    for (const auto& pending : links_) {
        if (::symlink(pending.target.c_str(), pending.localPath.c_str()) == 0)
            ++stats.links;
        else if (errno == EEXIST)
            stats.skipped.push_back(pending.devicePath + ": " + nameTakenText);
        else
            stats.skipped.push_back(pending.devicePath + ": " + osErrorText(errno));
    }
    links_.clear();
}

void reportProgress(Task& task, const Stats& stats, const std::string& path, bool force) {
    task.progress(nlohmann::json{{"bytes", stats.bytes}, {"files", stats.files}, {"path", path}}, force);
}

}  // namespace tolvane::bridge::files
