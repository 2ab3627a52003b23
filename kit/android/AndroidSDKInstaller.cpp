#include "android/AndroidSDKInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include "android/AndroidInstallItem.h"
#include "android/RangeDownload.h"
#include "foundation/Lock.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "platform/Shell.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

constexpr const char* unzipProgram = "/usr/bin/unzip";
constexpr const char* workFolderName = ".temp";
constexpr const char* backupPrefix = "tolvane-previous-";

// The repository's checksum and folder become parts of paths: only plain
// hexadecimal digits, and a relative folder that stays inside the SDK.
bool isAcceptable(const AndroidInstallItem& item) {
    if (item.sha1.empty() || !std::all_of(item.sha1.begin(), item.sha1.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return false;
    const fs::path folder(item.folder);
    if (item.folder.empty() || folder.is_absolute() || item.folder.find('\0') != std::string::npos) return false;
    bool named = false;
    for (const auto& piece : folder) {
        if (piece == "..") return false;
        if (!piece.empty() && piece != ".") named = true;
    }
    return named;
}

// The table of installs under way, keyed by archive path: callers of the
// same archive share one task.
struct RunningInstall {
    Task<> task;
    int callers = 0;  // awaiting the task now
};

struct RunningInstalls {
    UnfairLock lock;
    std::map<std::string, RunningInstall> tasks;
};

RunningInstalls& runningInstalls() {
    static auto* table = new RunningInstalls;
    return *table;
}

// A caller stopped waiting; with `remove`, the entry goes if it is still
// this task's.
void leave(const std::string& key, const Task<>& task, bool remove) {
    auto& table = runningInstalls();
    table.lock.around([&] {
        const auto found = table.tasks.find(key);
        if (found == table.tasks.end() || !found->second.task.sameTask(task)) return;
        --found->second.callers;
        if (remove) table.tasks.erase(found);
    });
}

// Deleted in the background; the install doesn't wait and a failure is
// of no consequence (a later sweep tries again).
void deleteLater(std::vector<fs::path> paths) {
    Task<>::detached(
        [paths = std::move(paths)] {
            for (const auto& path : paths) {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        },
        "tolvane.android.sdk-sweep");
}

std::string sha1Of(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};
    SHA1Digest digest;
    std::vector<std::uint8_t> buffer(4 * 1024 * 1024);
    for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read " + file.string());
        if (n == 0) break;
        digest.update({buffer.data(), static_cast<std::size_t>(n)});
    }
    return digest.finishHex();
}

TolvaneError unpackFailure(const std::string& archiveName, const std::string& detail) {
    return TolvaneError::localized(LocalizedString("Couldn't unpack %@: %@", {archiveName, detail}));
}

// ---------------------------------------------------------------------------
// What the archive would write, checked before unzip runs: no entry may
// name a place outside the folder it is unpacked into, and no symbolic link
// may point outside it.

// The path's pieces after resolving "." and "..", or none when it climbs
// above its start.
std::optional<std::vector<std::string>> insidePieces(std::string_view path, std::vector<std::string> start = {}) {
    auto pieces = std::move(start);
    std::size_t at = 0;
    while (at <= path.size()) {
        auto end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(at, end - at);
        if (piece == "..") {
            if (pieces.empty()) return std::nullopt;
            pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.emplace_back(piece);
        }
        at = end + 1;
    }
    return pieces;
}

// Any ".." in the path, also one that comes back inside.
bool climbs(std::string_view path) {
    std::size_t at = 0;
    while (at <= path.size()) {
        auto end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

// At most this many times the archive's own size may come out of it, and
// never more than the ceiling: an SDK package unpacks to a few times its
// size, a crafted archive to a thousand times and more.
constexpr std::uintmax_t unpackedRatioLimit = 100;
constexpr std::uintmax_t unpackedCeiling = std::uintmax_t{64} << 30;

std::uintmax_t unpackedLimit(const fs::path& archive) {
    std::error_code error;
    const auto size = fs::file_size(archive, error);
    if (error) return 0;
    return std::min(size * unpackedRatioLimit, unpackedCeiling);
}

TolvaneError unpackedTooLarge(const std::string& archiveName, std::uintmax_t limit) {
    return unpackFailure(archiveName, Localization::lookup(LocalizedString(
                                          "it would unpack to more than %@",
                                          {TransferRate::sizeText(static_cast<std::int64_t>(limit))})));
}

// What regular files under the folder hold, links not followed; stops
// counting past `limit`.
std::uintmax_t unpackedSize(const fs::path& folder, std::uintmax_t limit) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
        total += it->file_size(statusError);
        if (total > limit) break;
    }
    return total;
}

// The first entry that points outside, or none; `declared` gets the sizes
// the entries say they unpack to, summed. An archive libzip can't read is
// left to unzip, whose verdict ends the install, and to the checks of what
// it unpacked.
std::optional<std::string> firstOutwardEntry(const fs::path& archive, std::uintmax_t& declared) {
    // Opened here, close-on-exec like every descriptor of ours ("e"); the
    // source owns the file from then on.
    FILE* file = std::fopen(archive.c_str(), "rbe");
    if (!file) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        std::fclose(file);
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) {
        zip_source_free(source);
        return std::nullopt;
    }
    struct Closing {
        zip_t* zip;
        ~Closing() { zip_discard(zip); }
    } closing{zip};
    const auto count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            declared += stat.size;
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return std::string("?");
        const std::string name(raw);
        if (name.starts_with('/') || name.starts_with('\\')) return name;
        if (climbs(name)) return name;
        auto pieces = insidePieces(name).value_or(std::vector<std::string>{});
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &system, &attributes) != 0)
            continue;
        if (system != ZIP_OPSYS_UNIX || !S_ISLNK(attributes >> 16)) continue;
        // A link: its target is the entry's content.
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) return name;
        std::array<char, 4096> target{};
        const auto n = zip_fread(file, target.data(), target.size());
        zip_fclose(file);
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return name;
        const std::string_view to(target.data(), static_cast<std::size_t>(n));
        if (to.starts_with('/') || to.find('\0') != std::string_view::npos) return name;
        if (!pieces.empty()) pieces.pop_back();  // the link's own folder
        if (!insidePieces(to, std::move(pieces))) return name;
    }
    return std::nullopt;
}

// After unzip: every link under the folder must resolve inside it, links
// through links included.
std::optional<std::string> outwardLink(const fs::path& folder) {
    std::error_code error;
    const auto top = fs::canonical(folder, error);
    if (error) return folder.string();
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (error) return it->path().string();
        if (fs::is_directory(status) || fs::is_regular_file(status)) continue;
        if (!fs::is_symlink(status)) return it->path().lexically_relative(folder).string();
        const auto resolved = fs::weakly_canonical(it->path(), error);
        if (error) return it->path().string();
        const auto inside = fs::relative(resolved, top, error);
        if (error || inside.empty() || *inside.begin() == "..") return it->path().lexically_relative(folder).string();
    }
    if (error) return folder.string();
    return std::nullopt;
}

}  // namespace

AndroidSDKInstaller::AndroidSDKInstaller(fs::path downloads, std::string processFinder)
    : downloads_(std::move(downloads)), processFinder_(std::move(processFinder)) {}

std::optional<std::string> AndroidSDKInstaller::outwardEntry(const fs::path& archive) {
    std::uintmax_t declared = 0;
    return firstOutwardEntry(archive, declared);
}

fs::path AndroidSDKInstaller::defaultDownloads() { return paths::tolvaneCaches() / "AndroidSDK"; }

fs::path AndroidSDKInstaller::archivePath(const AndroidInstallItem& item) const {
    return downloads_ / (item.sha1 + ".zip");
}

void AndroidSDKInstaller::install(const AndroidInstallItem& item, const fs::path& sdkRoot, const Progress& progress) {
    if (!isAcceptable(item))
        throw TolvaneError::localized(LocalizedString(
            "Tolvane can't install %@: Google's list gives it an unusable checksum or folder.", {item.displayName}));
    const auto key = archivePath(item).string();
    auto& table = runningInstalls();
    for (;;) {
        Task<> task;
        bool started = false;
        table.lock.around([&] {
            if (const auto found = table.tasks.find(key); found != table.tasks.end()) {
                task = found->second.task;
                ++found->second.callers;
                return;
            }
            // Not a child of the caller: the install goes on for those who
            // joined it, whatever happens to the caller that started it.
            const AndroidSDKInstaller installer = *this;
            task = Task<>::spawn([installer, item, sdkRoot, progress] { installer.installOnce(item, sdkRoot, progress); },
                                 "tolvane.android.install");
            table.tasks.emplace(key, RunningInstall{task, 1});
            started = true;
        });
        if (started) {
            auto onCancel = this_task::onCancel([task] { task.cancel(); });
            task.wait();
            onCancel.reset();
            leave(key, task, true);
            task.value();
            return;
        }
        task.wait();
        try {
            task.value();
            leave(key, task, false);
            return;
        } catch (const CancellationError&) {
            // The caller that started it was cancelled, not this one.
            const bool cancelled = this_task::isCancelled();
            leave(key, task, !cancelled);
            if (cancelled) throw;
        } catch (...) {
            leave(key, task, false);
            throw;
        }
    }
}

void AndroidSDKInstaller::discard(const AndroidInstallItem& item) { removeArchive(item); }

int AndroidSDKInstaller::callersOf(const fs::path& archive) {
    auto& table = runningInstalls();
    return table.lock.around([&] {
        const auto found = table.tasks.find(archive.string());
        return found == table.tasks.end() ? 0 : found->second.callers;
    });
}

void AndroidSDKInstaller::removeArchive(const AndroidInstallItem& item) const {
    if (!isAcceptable(item)) return;
    std::error_code ignored;
    fs::remove(archivePath(item), ignored);
}

bool AndroidSDKInstaller::emulatorIsRunning() const {
    try {
        const auto output = Shell::run(processFinder_, {"-f", "qemu-system-"}, std::nullopt, 10, std::nullopt, false,
                                       std::nullopt, nullptr);
        return output.status == 0;
    } catch (...) {
        return false;
    }
}

void AndroidSDKInstaller::sweep(const fs::path& workFolder) const {
    std::vector<fs::path> backups;
    std::error_code error;
    for (auto it = fs::directory_iterator(workFolder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().filename().string().starts_with(backupPrefix)) backups.push_back(it->path());
    if (backups.empty() || emulatorIsRunning()) return;
    deleteLater(std::move(backups));
}

void AndroidSDKInstaller::installOnce(const AndroidInstallItem& item, const fs::path& sdkRoot,
                                      const Progress& progress) const {
    fs::create_directories(downloads_);
    const auto workFolder = sdkRoot / workFolderName;
    sweep(workFolder);

    const auto archive = archivePath(item);
    struct stat info {};
    const bool present = ::stat(archive.c_str(), &info) == 0;
    const std::int64_t onDisk = present ? static_cast<std::int64_t>(info.st_size) : 0;
    if ((!present && item.size > 0) || onDisk < item.size) {
        RangeDownload download(archive, item.size, progress);
        download.start(item.url);
    }
    if (progress) progress(item.size);
    this_task::checkCancellation();

    if (sha1Of(archive) != text::lowercased(item.sha1)) {
        removeArchive(item);
        throw TolvaneError::localized(LocalizedString(
            "The download of %@ was damaged (its checksum doesn't match). Try again.", {item.displayName}));
    }
    this_task::checkCancellation();
    unpack(archive, item.sha1 + ".zip", workFolder, sdkRoot / item.folder);

    const auto destination = sdkRoot / item.folder;
    std::error_code error;
    if (item.packageXML && !fs::exists(fs::symlink_status(destination / "package.xml", error)))
        writeFileReplacing(destination / "package.xml", *item.packageXML);
    removeArchive(item);
}

void AndroidSDKInstaller::unpack(const fs::path& archive, const std::string& archiveName, const fs::path& workFolder,
                                 const fs::path& destination) const {
    const auto staging = workFolder / ("tolvane-" + Uuid::random().string());
    fs::create_directories(staging);
    // The staging folder goes however the unpack ends, unless it became the
    // package.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
    } cleanup{staging};

    // What the archive says it holds is weighed before anything is
    // written; what it really wrote is weighed again after.
    const auto limit = unpackedLimit(archive);
    std::uintmax_t declared = 0;
    if (const auto outward = firstOutwardEntry(archive, declared))
        throw unpackFailure(archiveName, Localization::lookup(LocalizedString(
                                             "it holds \"%@\", which points outside its folder", {*outward})));
    if (declared > limit) throw unpackedTooLarge(archiveName, limit);

    const auto output = Shell::run(unzipProgram, {"-q", "-o", archive.string(), "-d", staging.string()}, std::nullopt,
                                   3600, std::nullopt, false, std::nullopt, nullptr);
    this_task::checkCancellation();
    if (output.status != 0) {
        std::string detail;
        int lines = 0;
        const auto errors = output.stderrText();
        for (const auto line : text::nonEmptyLines(errors)) {
            if (lines++ == 3) break;
            if (!detail.empty()) detail += ' ';
            detail += line;
        }
        if (!detail.empty()) throw unpackFailure(archiveName, detail);
        throw TolvaneError::localized(
            LocalizedString("Couldn't unpack %@ (unzip %@).", {archiveName, std::to_string(output.status)}));
    }

    if (unpackedSize(staging, limit) > limit) throw unpackedTooLarge(archiveName, limit);

    // Resource forks and hidden files at the top never reach the SDK.
    std::vector<fs::directory_entry> kept;
    for (const auto& entry : fs::directory_iterator(staging)) {
        const auto name = entry.path().filename().string();
        if (name == "__MACOSX" || name.starts_with('.'))
            fs::remove_all(entry.path());
        else
            kept.push_back(entry);
    }
    std::error_code statusError;
    const bool singleFolder = kept.size() == 1 && kept.front().is_directory(statusError) &&
                              !kept.front().is_symlink(statusError);
    const auto source = singleFolder ? kept.front().path() : staging;
    if (const auto outward = outwardLink(source))
        throw unpackFailure(archiveName, Localization::lookup(LocalizedString(
                                             "it holds \"%@\", which points outside its folder", {*outward})));

    fs::create_directories(destination.parent_path());
    std::optional<fs::path> backup;
    std::error_code existsError;
    if (fs::exists(fs::symlink_status(destination, existsError))) {
        backup = workFolder / (backupPrefix + destination.filename().string() + "-" + Uuid::random().string());
        fs::rename(destination, *backup);
    }
    // The package goes into place in one step, so an SDK never holds half
    // of one.
    try {
        fs::rename(source, destination);
    } catch (...) {
        if (backup) {
            std::error_code ignored;
            fs::remove_all(destination, ignored);
            fs::rename(*backup, destination, ignored);
        }
        throw;
    }
    if (source == staging) cleanup.folder.clear();
    if (backup && !emulatorIsRunning()) deleteLater({*backup});
}

}  // namespace tolvane
