#include "AppContainers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "FileTrees.h"
#include "StepFailure.h"
#include "TransferStats.h"
#include "foundation/Text.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::bridge::files {

namespace {

std::string containerDiagnostic() {
    return libraryDiagnostic(std::current_exception());
}

bool isPermissionDenied(const quellink::QuellinkError& error) {
    if (error.kind() != quellink::QuellinkError::Kind::Afc) return false;
    auto* cause = dynamic_cast<const quellink::AfcFailure*>(error.cause());
    return cause && cause->error() == quellink::AfcError::PermDenied;
}

bool isLocalFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A local folder being read, closed when dropped.
struct LocalFolder {
    DIR* dir = nullptr;
    explicit LocalFolder(DIR* opened) : dir(opened) {}
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;
    ~LocalFolder() {
        if (dir) ::closedir(dir);
    }
};

constexpr std::string_view stagingPrefix = ".tolvane-replace-";

// A name for the folder a replace uploads into, inside the container and
// beside the folders it replaces.
std::string stagingFolderName() {
    std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "/" + std::string(stagingPrefix);
    for (int i = 0; i < 16; ++i) name += digits[random() % 16];
    return name;
}

// Moves every entry of the device folder `from` into the device folder `to`.
quellink::Awaitable<void> moveEntries(quellink::afc::AfcClient& afc, const std::string& from,
                                      const std::string& to) {
    std::vector<std::string> names;
    try {
        names = co_await afc.listDir(from);
    } catch (...) {
        throw TaskFailure("list " + from + ": " + containerDiagnostic());
    }
    for (const auto& name : names) {
        if (!isListedName(name)) continue;
        std::string source = deviceChild(from, name), target = deviceChild(to, name);
        try {
            co_await afc.rename(source, target);
        } catch (...) {
            throw TaskFailure("move " + source + " to " + target + ": " + containerDiagnostic());
        }
    }
}

// Takes the staging folder away again; what can't be removed stays.
quellink::Awaitable<void> removeStaging(quellink::afc::AfcClient& afc, const std::string& staging) {
    try {
        co_await emptyContainerDirectory(afc, staging, nullptr);
        co_await afc.remove(staging);
    } catch (...) {
        (void)containerDiagnostic();
    }
}

// Staging folders an earlier replace left when its task was killed midway:
// they hold nothing the container still needs, and would otherwise stay
// in it for good.
quellink::Awaitable<void> removeLeftoverStaging(quellink::afc::AfcClient& afc) {
    std::vector<std::string> names;
    try {
        names = co_await afc.listDir("/");
    } catch (...) {
        (void)containerDiagnostic();
        co_return;
    }
    for (const auto& name : names)
        if (isListedName(name) && name.starts_with(stagingPrefix)) co_await removeStaging(afc, "/" + name);
}

// Everything of the replace that may fail without touching the container:
// its top-level folders made sure of, and the source uploaded into the
// staging folder.
quellink::Awaitable<void> uploadAside(quellink::afc::AfcClient& afc, const std::string& source,
                                      const std::string& staging, Stats& stats, Task& task) {
    for (const char* name : replacedFolders) {
        task.check();
        const std::string folder = std::string("/") + name;
        co_await ensureContainerDirectory(afc, folder);
        const std::string staged = staging + folder;
        co_await ensureContainerDirectory(afc, staged);
        if (auto local = localChild(source, name); local && isLocalFolder(*local))
            co_await uploadTree(afc, *local, staged, stats, task, folder);
    }
}

// Replaces each top-level folder's entries with the staged ones.
quellink::Awaitable<void> swapIn(quellink::afc::AfcClient& afc, const std::string& staging) {
    for (const char* name : replacedFolders) {
        const std::string folder = std::string("/") + name;
        co_await emptyContainerDirectory(afc, folder, nullptr);
        co_await moveEntries(afc, staging + folder, folder);
    }
}

}  // namespace

quellink::Awaitable<void> emptyContainerDirectory(quellink::afc::AfcClient& afc, const std::string& folder,
                                                  const Task* cancellable) {
    struct Pending {
        std::string path;
        bool listed = false;
    };
    std::vector<Pending> stack{{folder, false}};
    while (!stack.empty()) {
        Pending entry = std::move(stack.back());
        stack.pop_back();
        if (cancellable) cancellable->check();
        if (!entry.listed) {
            std::vector<std::string> names;
            try {
                names = co_await afc.listDir(entry.path);
            } catch (...) {
                throw TaskFailure("list " + entry.path + ": " + containerDiagnostic());
            }
            if (entry.path != folder) stack.push_back({entry.path, true});
            for (const auto& name : names) {
                if (!isListedName(name)) continue;
                const std::string child = deviceChild(entry.path, name);
                std::optional<quellink::afc::FileInfo> info;
                try {
                    info = co_await afc.getFileInfo(child);
                } catch (...) {
                    throw TaskFailure("inspect " + child + ": " + containerDiagnostic());
                }
                if (info->stIfmt == "S_IFDIR") {
                    stack.push_back({child, false});
                    continue;
                }
                try {
                    co_await afc.remove(child);
                } catch (...) {
                    throw TaskFailure("remove " + child + ": " + containerDiagnostic());
                }
            }
            continue;
        }
        std::optional<std::string> refusal;
        bool denied = false;
        try {
            co_await afc.remove(entry.path);
        } catch (const quellink::QuellinkError& error) {
            denied = isPermissionDenied(error);
            refusal = error.debugText();
        } catch (...) {
            refusal = containerDiagnostic();
        }
        if (!refusal) continue;
        if (!denied) throw TaskFailure("remove " + entry.path + ": " + *refusal);
        // A folder the device won't remove is fine as long as it is empty.
        std::vector<std::string> left;
        try {
            left = co_await afc.listDir(entry.path);
        } catch (...) {
            throw TaskFailure("list " + entry.path + ": " + containerDiagnostic());
        }
        for (const auto& name : left)
            if (!name.empty() && name != "." && name != "..")
                throw TaskFailure("remove " + entry.path +
                                  ": permission denied; the directory still contains files");
    }
}

quellink::Awaitable<void> uploadTree(quellink::afc::AfcClient& afc, const std::string& localFolder,
                                     const std::string& deviceFolder, Stats& stats, Task& task,
                                     const std::string& shownFolder) {
    struct Pending {
        std::string local;
        std::string device;
        std::string shown;
    };
    std::vector<Pending> stack{{localFolder, deviceFolder, shownFolder.empty() ? deviceFolder : shownFolder}};
    while (!stack.empty()) {
        Pending entry = std::move(stack.back());
        stack.pop_back();
        // A folder met on the way is opened only as itself, never through a
        // link put in its place; the top one is the caller's choice.
        const int folderFD = ::open(entry.local.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (entry.local == localFolder ? 0 : O_NOFOLLOW));
        LocalFolder folder(folderFD < 0 ? nullptr : ::fdopendir(folderFD));
        if (folderFD >= 0 && !folder.dir) {
            const int failed = errno;
            ::close(folderFD);
            errno = failed;
        }
        if (!folder.dir) throw TaskFailure(entry.local + ": " + osErrorText(errno));
        for (;;) {
            task.check();
            errno = 0;
            const dirent* item = ::readdir(folder.dir);
            if (!item) {
                if (errno != 0) throw TaskFailure(entry.local + ": " + osErrorText(errno));
                break;
            }
            const std::string rawName = item->d_name;
            if (rawName == "." || rawName == "..") continue;
            const std::string name = text::fromBytesLossy(std::string_view(rawName));
            if (name == ".DS_Store") continue;
            const std::string local = entry.local + "/" + rawName;
            const std::string device = deviceChild(entry.device, name);
            const std::string shown = deviceChild(entry.shown, name);
            struct stat info {};
            if (::fstatat(::dirfd(folder.dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                throw TaskFailure(local + ": " + osErrorText(errno));
            if (S_ISDIR(info.st_mode)) {
                co_await ensureContainerDirectory(afc, device);
                ++stats.directories;
                stack.push_back({local, device, shown});
            } else if (S_ISREG(info.st_mode)) {
                co_await uploadFile(afc, local, device, stats, task, shown, false);
                ++stats.files;
                task.progress(stats.files, stats.bytes, shown, false);
            }
            // Links, pipes, sockets and devices have no place on the device.
        }
    }
}

quellink::Awaitable<void> replaceContainer(quellink::afc::AfcClient& afc, const std::string& source,
                                           Stats& stats, Task& task) {
    // Everything goes into a folder aside first, so that a failure or a
    // cancel before the last file has arrived leaves the container as it
    // was. Only then are the old entries removed and the new ones moved in;
    // from there on the replace runs to its end.
    co_await removeLeftoverStaging(afc);
    const std::string staging = stagingFolderName();
    try {
        co_await afc.mkDir(staging);
    } catch (...) {
        throw TaskFailure("create " + staging + ": " + containerDiagnostic());
    }
    std::exception_ptr failed;
    try {
        co_await uploadAside(afc, source, staging, stats, task);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        co_await removeStaging(afc, staging);
        std::rethrow_exception(failed);
    }
    try {
        co_await swapIn(afc, staging);
    } catch (...) {
        failed = std::current_exception();
    }
    // The source still holds whatever a failed swap couldn't move in.
    co_await removeStaging(afc, staging);
    if (failed) std::rethrow_exception(failed);
}

quellink::Awaitable<void> downloadTree(quellink::afc::AfcClient& afc, const std::string& deviceFolder,
                                       const std::string& localFolder, Stats& stats, Task& task) {
    struct Pending {
        std::string device;
        std::string local;
    };
    std::vector<Pending> stack{{deviceFolder, localFolder}};
    while (!stack.empty()) {
        Pending entry = std::move(stack.back());
        stack.pop_back();
        task.check();
        std::vector<std::string> names;
        std::optional<std::string> unlisted;
        try {
            names = co_await afc.listDir(entry.device);
        } catch (...) {
            unlisted = containerDiagnostic();
        }
        if (unlisted) {
            if (entry.device == deviceFolder) throw TaskFailure("list " + entry.device + ": " + *unlisted);
            stats.skipped.push_back(entry.device + ": " + *unlisted);
            continue;
        }
        for (const auto& name : names) {
            if (!isListedName(name)) continue;
            auto local = localChild(entry.local, name);
            if (!local) continue;
            const std::string device = deviceChild(entry.device, name);
            std::string unreadable;
            const std::optional<quellink::afc::FileInfo> info = co_await readableInfo(afc, device, &unreadable);
            if (!info) {
                stats.skipped.push_back(device + ": " + unreadable);
                continue;
            }
            if (info->stIfmt == "S_IFDIR") {
                if (LocalTree::dir(*local) == LocalTree::Dir::alreadyThere) {
                    stats.skipped.push_back(device + ": " + nameTakenText);
                    continue;
                }
                ++stats.directories;
                stack.push_back({device, *local});
            } else if (info->stIfmt == "S_IFREG") {
                auto file = LocalTree::file(*local);
                if (!file) {
                    stats.skipped.push_back(device + ": " + nameTakenText);
                    continue;
                }
                std::optional<std::string> failure;
                try {
                    co_await downloadFile(afc, device, *file, *local, info->stSize, stats, task);
                } catch (const TaskFailure& failed) {
                    failure = failed.what();
                }
                if (failure) {
                    if (*failure == "cancelled" || failure->starts_with("write "))
                        throw TaskFailure(*failure);
                    // What arrived of it stays, and the file is listed.
                    stats.skipped.push_back(device + ": " + *failure);
                    continue;
                }
                file->setModified(info->stMtime.time_since_epoch().count());
                file->close();
                ++stats.files;
                task.progress(stats.files, stats.bytes, device, false);
            } else if (info->stIfmt == "S_IFLNK") {
                // Listed, never made: the device chose where it points.
                stats.skipped.push_back(device + ": " + linkNotSavedText(info->stLinkTarget.value_or("?")));
            }
        }
    }
}

quellink::Awaitable<Reply> containerDownload(Task& task, const Links& links, const nlohmann::json& request) {
    std::string bundleId = requiredString(request, "bundle_id");
    std::string destination = requiredString(request, "destination");
    Svc svc(firstLink(links));
    auto afc = co_await svc.appContainer(bundleId);
    std::error_code made;
    std::filesystem::create_directories(destination, made);
    if (made) throw TaskFailure(destination + ": " + osErrorText(made.value()));
    Stats stats;
    co_await downloadTree(afc, "/", destination, stats, task);
    task.progress(stats.files, stats.bytes, "", true);
    co_return Reply{stats.json(), {}};
}

quellink::Awaitable<Reply> containerReplace(Task& task, const Links& links, const nlohmann::json& request) {
    std::string bundleId = requiredString(request, "bundle_id");
    std::string source = requiredString(request, "source");
    if (!isLocalFolder(source)) throw TaskFailure(source + " is not a folder");
    Svc svc(firstLink(links));
    auto afc = co_await svc.appContainer(bundleId);
    Stats stats;
    co_await replaceContainer(afc, source, stats, task);
    task.progress(stats.files, stats.bytes, "", true);
    co_return Reply{stats.json(), {}};
}

}  // namespace tolvane::bridge::files
