#include "FileTrees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "StepFailure.h"
#include "TransferStats.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/HouseArrestClient.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::files {

namespace {

// The names a "/"-separated path is made of, without empty ones and ".".
std::vector<std::string> namesOfPath(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

bool mentions(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// The diagnostic text of the library failure being handled; a
// cancellation goes on up.
std::string libraryText() {
    return libraryDiagnostic(std::current_exception());
}

std::uint64_t millisecondsSince1970(const quellink::afc::FileInfo::Time& time) {
    auto count = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, count));
}

// Reads one chunk of a local file into the buffer; the count read, or the errno.
std::pair<std::size_t, int> readChunk(int fd, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return {static_cast<std::size_t>(got), 0};
        if (errno != EINTR) return {0, errno};
    }
}

}  // namespace

std::string osErrorText(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string cleanDevicePath(const std::string& text) {
    auto names = namesOfPath(text);
    bool climbs = false;
    for (const auto& name : names) climbs = climbs || name == "..";
    if (names.empty() || climbs) throw TaskFailure("invalid path '" + text + "'");
    std::string cleaned;
    for (const auto& name : names) cleaned += "/" + name;
    return cleaned;
}

std::string containerPath(const std::string& text) {
    if (namesOfPath(text).empty()) return "/";
    return cleanDevicePath(text);
}

std::string containerError(const std::string& bundleId, const quellink::QuellinkError& error) {
    const std::string debug = error.debugText();
    if (mentions(debug, "InstallationLookupFailed") || mentions(debug, "ApplicationLookupFailed"))
        return bundleId + " is not installed";
    if (mentions(debug, "Permission") || mentions(debug, "AccessDenied") || mentions(debug, "NotAllowed"))
        return bundleId +
               "'s data container isn't shared: iOS only opens the containers of apps installed for "
               "development "
               "(from Xcode or Build & Run)";
    if (mentions(debug, "UnexpectedEof") || mentions(debug, "close_notify"))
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
    if (::mkdir(path.c_str(), 0700) == 0) return Dir::made;
    if (errno == EEXIST) return Dir::alreadyThere;
    throw TaskFailure("write " + path + ": " + osErrorText(errno));
}

std::optional<LocalFile> LocalTree::file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return LocalFile(fd);
    if (errno == EEXIST || errno == ELOOP) return std::nullopt;
    throw TaskFailure("write " + path + ": " + osErrorText(errno));
}

std::string linkNotSavedText(const std::string& target) {
    return "not saved: a symbolic link to " + target + " (links aren't made on this computer)";
}

std::string deviceChild(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isListedName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

quellink::Awaitable<quellink::afc::AfcClient> Svc::appContainer(const std::string& bundleId) const {
    std::optional<quellink::Quellink> connection;
    try {
        connection.emplace(co_await open(quellink::HouseArrestClient::serviceName));
    } catch (...) {
        throw TaskFailure("house_arrest: " + lockdownError(std::current_exception()));
    }
    quellink::HouseArrestClient arrest(std::move(*connection));
    std::optional<quellink::QuellinkError> refused;
    try {
        co_await arrest.vendContainer(bundleId);
    } catch (const quellink::QuellinkError& error) {
        refused = error;
    } catch (const quellink::IoError& error) {
        refused = quellink::QuellinkError::socket(error);
    }
    if (refused) throw TaskFailure(containerError(bundleId, *refused));
    co_return std::move(arrest).intoAfcClient();
}

quellink::Awaitable<void> ensureContainerDirectory(quellink::afc::AfcClient& afc, const std::string& path) {
    std::string refusal;
    try {
        co_await afc.mkDir(path);
        co_return;
    } catch (...) {
        refusal = libraryText();
    }
    const std::optional<quellink::afc::FileInfo> there = co_await readableInfo(afc, path);
    if (!there || there->stIfmt != "S_IFDIR") throw TaskFailure("create " + path + ": " + refusal);
}

quellink::Awaitable<void> downloadFile(quellink::afc::AfcClient& afc, const std::string& devicePath,
                                       LocalFile& file, const std::string& shownAs, std::uint64_t expected,
                                       Stats& stats, Task& task) {
    std::optional<quellink::afc::FileDescriptor> handle;
    try {
        handle.emplace(co_await afc.open(devicePath, quellink::afc::openForReading));
    } catch (...) {
        throw TaskFailure(libraryText());
    }
    std::optional<std::string> failure;
    std::uint64_t remaining = expected;
    while (!failure) {
        if (task.cancelled()) {
            failure = "cancelled";
            break;
        }
        std::vector<std::uint8_t> bytes;
        try {
            bytes = co_await handle->readN(std::min(std::max<std::uint64_t>(remaining, 1), chunkSize));
        } catch (...) {
            failure = libraryText();
            break;
        }
        if (bytes.empty()) break;
        if (int error = file.writeAll(bytes.data(), bytes.size())) {
            failure = "write " + shownAs + ": " + osErrorText(error);
            break;
        }
        stats.bytes += bytes.size();
        remaining = remaining > bytes.size() ? remaining - bytes.size() : 0;
        task.progress(stats.files, stats.bytes, devicePath, false);
        // A file that grew, or whose size was given short, is read on in
        // whole chunks until the device has no more.
        if (remaining == 0) remaining = chunkSize;
    }
    try {
        co_await std::move(*handle).close();
    } catch (...) {
        (void)libraryText();
    }
    if (failure) throw TaskFailure(*failure);
}

quellink::Awaitable<void> uploadFile(quellink::afc::AfcClient& afc, const std::string& localPath,
                                     const std::string& devicePath, Stats& stats, Task& task,
                                     const std::string& shownAs, bool followLink) {
    // A package put back never sends what a link in it points to.
    int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) throw TaskFailure(localPath + ": " + osErrorText(errno));
    LocalFile source(fd);
    std::optional<quellink::afc::FileDescriptor> handle;
    try {
        handle.emplace(co_await afc.open(devicePath, quellink::afc::openForWriting));
    } catch (...) {
        throw TaskFailure("create " + devicePath + ": " + libraryText());
    }
    const std::string& shown = shownAs.empty() ? devicePath : shownAs;
    std::vector<std::uint8_t> buffer(chunkSize);
    std::optional<std::string> failure;
    while (!failure) {
        if (task.cancelled()) {
            failure = "cancelled";
            break;
        }
        auto [count, error] = readChunk(source.fd(), buffer);
        if (error) {
            failure = localPath + ": " + osErrorText(error);
            break;
        }
        if (count == 0) break;
        try {
            co_await handle->writeBytes(std::span<const std::uint8_t>(buffer.data(), count));
        } catch (...) {
            failure = "write " + devicePath + ": " + libraryText();
            break;
        }
        stats.bytes += count;
        task.progress(stats.files, stats.bytes, shown, false);
    }
    try {
        co_await std::move(*handle).close();
    } catch (...) {
        (void)libraryText();
    }
    if (failure) throw TaskFailure(*failure);
}

quellink::Awaitable<std::optional<quellink::afc::FileInfo>> readableInfo(quellink::afc::AfcClient& afc,
                                                                         const std::string& path,
                                                                         std::string* unreadable) {
    try {
        co_return co_await afc.getFileInfo(path);
    } catch (...) {
        std::string text = libraryText();
        if (unreadable) *unreadable = std::move(text);
        co_return std::nullopt;
    }
}

const Link& firstLink(const Links& links) {
    if (links.empty()) throw TaskFailure("device is not connected");
    return links.front();
}

namespace {

// One entry of a container listing.
nlohmann::json listingEntry(const std::string& name, const quellink::afc::FileInfo& info) {
    return nlohmann::json{{"modified", static_cast<double>(millisecondsSince1970(info.stMtime)) / 1000.0},
                          {"name", name},
                          {"size", info.stSize},
                          {"type", kindName(info.stIfmt)}};
}

// The file information of `path`, or the failure "<path>: <diagnostic>".
quellink::Awaitable<quellink::afc::FileInfo> infoOf(quellink::afc::AfcClient& afc, const std::string& path) {
    try {
        co_return co_await afc.getFileInfo(path);
    } catch (...) {
        throw TaskFailure(path + ": " + libraryText());
    }
}

quellink::Awaitable<Reply> listOn(const Link& link, const std::string& bundleId, const std::string& path) {
    Svc svc(link);
    auto afc = co_await svc.appContainer(bundleId);
    auto info = co_await infoOf(afc, path);
    if (info.stIfmt != "S_IFDIR")
        throw TaskFailure(path + " is not a folder (" + kindName(info.stIfmt) + ")");
    std::vector<std::string> names;
    try {
        names = co_await afc.listDir(path);
    } catch (...) {
        throw TaskFailure("list " + path + ": " + libraryText());
    }
    std::vector<nlohmann::json> entries;
    for (const auto& name : names) {
        if (!isListedName(name)) continue;
        // An item that can't be read is left out.
        const std::optional<quellink::afc::FileInfo> item = co_await readableInfo(afc, deviceChild(path, name));
        if (item) entries.push_back(listingEntry(name, *item));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        bool aFolder = a["type"] == "directory", bFolder = b["type"] == "directory";
        if (aFolder != bFolder) return aFolder;
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
    });
    co_return Reply{nlohmann::json{{"entries", std::move(entries)}, {"path", path}}, {}};
}

}  // namespace

quellink::Awaitable<Reply> containerList(Task&, const Links& links, const nlohmann::json& request) {
    std::string bundleId = requiredString(request, "bundle_id");
    std::string path = "/";
    if (auto member = request.find("path"); member != request.end() && member->is_string())
        path = containerPath(member->get<std::string>());
    LinkOperation listing = [&](const Link& link) { return listOn(link, bundleId, path); };
    co_return co_await withLink(links, std::move(listing));
}

quellink::Awaitable<Reply> containerPull(Task& task, const Links& links, const nlohmann::json& request) {
    std::string bundleId = requiredString(request, "bundle_id");
    std::string path = cleanDevicePath(requiredString(request, "path"));
    std::string destination = requiredString(request, "destination");
    Svc svc(firstLink(links));
    auto afc = co_await svc.appContainer(bundleId);
    auto info = co_await infoOf(afc, path);
    if (info.stIfmt != "S_IFREG") throw TaskFailure(path + " is not a file (" + kindName(info.stIfmt) + ")");
    auto file = LocalTree::file(destination);
    if (!file) throw TaskFailure(destination + ": " + nameTakenText);
    Stats stats;
    std::optional<std::string> failure;
    try {
        co_await downloadFile(afc, path, *file, destination, info.stSize, stats, task);
    } catch (const TaskFailure& failed) {
        failure = failed.what();
    }
    if (failure) {
        // A pull that stopped part-way leaves nothing behind.
        file->close();
        (void)::unlink(destination.c_str());
        if (*failure == "cancelled" || failure->starts_with("write ")) throw TaskFailure(*failure);
        throw TaskFailure("read " + path + ": " + *failure);
    }
    file->setModified(info.stMtime.time_since_epoch().count());
    file->close();
    co_return Reply{nlohmann::json{{"bytes", stats.bytes}, {"path", path}}, {}};
}

quellink::Awaitable<Reply> containerPush(Task& task, const Links& links, const nlohmann::json& request) {
    std::string bundleId = requiredString(request, "bundle_id");
    std::string path = cleanDevicePath(requiredString(request, "path"));
    std::string source = requiredString(request, "source");
    struct stat local {};
    if (::stat(source.c_str(), &local) != 0 || !S_ISREG(local.st_mode))
        throw TaskFailure(source + " is not a file");

    Svc svc(firstLink(links));
    auto afc = co_await svc.appContainer(bundleId);
    // None: nothing there yet.
    const std::optional<quellink::afc::FileInfo> existing = co_await readableInfo(afc, path);
    if (existing && existing->stIfmt != "S_IFREG")
        throw TaskFailure(path + " is a " + kindName(existing->stIfmt) + " on the device, not a file");
    // The parents from the top down: /a, then /a/b for /a/b/c.txt.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        co_await ensureContainerDirectory(afc, path.substr(0, slash));
    Stats stats;
    co_await uploadFile(afc, source, path, stats, task);
    co_return Reply{nlohmann::json{{"bytes", stats.bytes}, {"path", path}}, {}};
}

}  // namespace tolvane::bridge::files
