#pragma once
// Moving files between an app's data container on the device (AFC over a
// house_arrest connection) and this machine: the one rule that cleans
// device paths from requests, the local side of a download (which never
// overwrites anything and never writes through a symbolic link), and the
// single-file transfers in chunks of at most 1 MiB.
//
// Every failure is a TaskFailure carrying the text the task ends with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
class QuellinkError;
}
namespace tolvane::quellink::afc {
class AfcClient;
struct FileInfo;
}

namespace tolvane::bridge::files {

class Task;
class Link;
struct Reply;
struct Stats;

// The most content one read or write step moves.
inline constexpr std::uint64_t chunkSize = 1024 * 1024;

// What is said of an item a download found already taken locally.
inline constexpr const char* nameTakenText =
    "not saved: an item with the same name is already there";

// The system's description of an error number, then " (os error <n>)":
// "No such file or directory (os error 2)".
std::string osErrorText(int code);

// "Documents/a.txt" and "//Documents/./a.txt/" give "/Documents/a.txt".
// Fails with "invalid path '<text>'" when nothing is left or a name is "..".
std::string cleanDevicePath(const std::string& text);
// As cleanDevicePath, but a text of nothing but "/" and "." names the root "/".
std::string containerPath(const std::string& text);

// The text of a container the device would not vend to `bundleId`.
std::string containerError(const std::string& bundleId, const quellink::QuellinkError& error);

// The local path of a device name inside a local folder. Only a name that
// names one entry right inside the folder is taken: empty names, ".", ".."
// and names holding "/" or NUL are refused (nothing), so a path built from
// a device's listing never leaves the folder it is written under.
std::optional<std::string> localChild(const std::string& folder, const std::string& name);

// The device path of a name inside a device folder ("/" + name at the root).
std::string deviceChild(const std::string& folder, const std::string& name);
// Whether a name of a device listing names an item of that folder: not
// empty, not "." or "..", no "/".
bool isListedName(const std::string& name);

// An open local file, closed when dropped.
class LocalFile {
  public:
    explicit LocalFile(int fd) : fd_(fd) {}
    LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile();

    int fd() const noexcept { return fd_; }
    // Writes every byte; the errno of a failure (0 on success).
    int writeAll(const std::uint8_t* bytes, std::size_t count);
    // The modification time from nanoseconds since 1970 in whole
    // milliseconds, earlier times as 1970 itself; a failure is ignored.
    void setModified(std::int64_t nanosecondsSince1970);
    void close();

  private:
    int fd_ = -1;
};

// What is said of a device's symbolic link a download met: links are never
// made on this computer, where one could lead anything that later opens
// the package (or puts it back) to a place of the device's choosing.
std::string linkNotSavedText(const std::string& target);

// The local side of a download: folders and files are only ever made new,
// never through a link.
class LocalTree {
  public:
    enum class Dir { made, alreadyThere };

    // One folder (mode 0700: a device's data is its owner's alone; its
    // parent must exist).
    // Something already there, of any kind: alreadyThere. Fails with
    // "write <path>: <system error>".
    static Dir dir(const std::string& path);
    // A file that did not exist yet, open for writing (mode 0600), never
    // through a link at `path`. Nothing when the name is
    // taken. Fails with "write <path>: <system error>".
    static std::optional<LocalFile> file(const std::string& path);
};

// Makes the container folder `path`, or finds it already a folder. Fails
// with "create <path>: <the make-folder failure>".
quellink::Awaitable<void> ensureContainerDirectory(quellink::afc::AfcClient& afc, const std::string& path);

// Copies the device file `devicePath` into `file` (shown as `shownAs` in
// texts), asking for the bytes still expected and reading on in whole
// chunks until the device answers with none. The bytes count into the
// stats and progress is reported after each chunk; the file count is the
// caller's. Fails with "cancelled", "write <shownAs>: <system error>" or
// the device's failure as its diagnostic text.
quellink::Awaitable<void> downloadFile(quellink::afc::AfcClient& afc, const std::string& devicePath,
                                       LocalFile& file, const std::string& shownAs, std::uint64_t expected,
                                       Stats& stats, Task& task);

// Copies the local file `localPath` to `devicePath` (created or emptied),
// reporting progress as `shownAs` (the device path when empty); a link at
// `localPath` is followed only when `followLink` says so. Fails with
// "cancelled", "<local path>: <system error>", "create <device path>: …" or
// "write <device path>: …".
quellink::Awaitable<void> uploadFile(quellink::afc::AfcClient& afc, const std::string& localPath,
                                     const std::string& devicePath, Stats& stats, Task& task,
                                     const std::string& shownAs = {}, bool followLink = true);

// The information of a device item; none when it can't be read, and then
// `unreadable`, where given, has the failure's text.
quellink::Awaitable<std::optional<quellink::afc::FileInfo>> readableInfo(quellink::afc::AfcClient& afc,
                                                                         const std::string& path,
                                                                         std::string* unreadable = nullptr);

// The link a single-link operation works on.
const Link& firstLink(const std::vector<Link>& links);

// "container_list": one folder of an app's container, folders first:
// {"entries": [{"modified","name","size","type"}…], "path"}; tried on
// every link while the failure is a broken connection.
quellink::Awaitable<Reply> containerList(Task& task, const std::vector<Link>& links,
                                         const nlohmann::json& request);
// "container_pull": one container file into a new local file; {"bytes", "path"}.
quellink::Awaitable<Reply> containerPull(Task& task, const std::vector<Link>& links,
                                         const nlohmann::json& request);
// "container_push": one local file into the container, its folders made;
// {"bytes", "path"}.
quellink::Awaitable<Reply> containerPush(Task& task, const std::vector<Link>& links,
                                         const nlohmann::json& request);

}  // namespace tolvane::bridge::files
