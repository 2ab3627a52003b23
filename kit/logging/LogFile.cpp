#include "logging/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "foundation/DispatchQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// How long the log's queue waits for more lines once one came.
constexpr std::chrono::milliseconds gatherFor{1};

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of data; 0 or the errno of the failure.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// What openLogFile() gives for a name that holds no regular file of this
// user's (a link, a FIFO, someone else's file).
constexpr int notTheUsersFile = -2;

// The log file at `file`, opened with `flags`, without following a link
// and without waiting on a FIFO: a link or a FIFO in a folder others could
// write to is theirs to aim the log at a file of the user's (a script that
// would lose its execute bit) or to hold it up, as `tolvane logs` too.
int openLogFile(const fs::path& file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return errno == ELOOP || errno == ENXIO ? notTheUsersFile : -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return notTheUsersFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Moves what stands at `file` out of the way, under the first free
// "<name>.aside" name, so that the log starts a file of its own there and
// what was there stays as it was.
void setAside(const fs::path& file) {
    for (int n = 1; n < 100; ++n) {
        fs::path aside = file;
        aside += n == 1 ? std::string(".aside") : fmt::format(".aside.{}", n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST)
            return;
    }
}

// Each launch moves the earlier files up one number and the oldest goes.
// What is moved is the name itself, never where a link there leads, and
// only a regular file of this user's is closed to others, through its
// descriptor.
void moveLaunchesUp(const LogFile& log) {
    std::error_code ec;
    fs::remove(log.url(LogFile::earlierLaunches), ec);
    for (int n = LogFile::earlierLaunches; n >= 1; --n) {
        if (!fs::exists(fs::symlink_status(log.url(n - 1), ec))) continue;
        fs::rename(log.url(n - 1), log.url(n), ec);
        if (ec) continue;
        const int fd = openLogFile(log.url(n), O_RDONLY);
        if (fd < 0) continue;
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

}  // namespace

std::string fileByteCountText(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    // Whole kilobytes, one decimal for megabytes, two beyond; no trailing zeros.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string number = fmt::format("{:.{}f}", value, decimals);
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

struct LogFile::State {
    LogFile* file = nullptr;
    FailureReporter reportFailure;
    int fd = -1;
    std::int64_t size = 0;  // bytes in the file since it was last rewritten
    // A run of lines that could not be written, and why.
    std::int64_t lostLines = 0;
    std::string failure;

    ~State() { closeHandle(); }

    void closeHandle() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    fs::path path() const { return file->url(0); }

    // Makes text the whole content of the file, with the handle at its end.
    void restart(const std::string& text) {
        closeHandle();
        // The log names the user's devices and what agents did with them:
        // the user's alone, a file an older version left readable included.
        // Cut only once it is known to be the user's own file.
        int newFd = openLogFile(path(), O_WRONLY | O_CREAT);
        if (newFd == notTheUsersFile) {
            setAside(path());
            newFd = openLogFile(path(), O_WRONLY | O_CREAT | O_EXCL);
        }
        if (newFd < 0 || ::ftruncate(newFd, 0) != 0) {
            const int error = newFd == notTheUsersFile ? EEXIST : errno;
            if (newFd >= 0) ::close(newFd);
            throw TolvaneError(fmt::format("couldn't write “{}”: {}", path().string(), errnoText(error)));
        }
        ::fchmod(newFd, 0600);
        if (int error = writeAll(newFd, text)) {
            ::close(newFd);
            throw TolvaneError(fmt::format("couldn't write “{}”: {}", path().string(), errnoText(error)));
        }
        fd = newFd;
        size = static_cast<std::int64_t>(text.size());
    }

    // The file as it stands, or a new one (with the header) where it went
    // missing or was left empty (a start on a full disk). False, with the
    // reason in `failure`, when neither works.
    bool reopen() {
        const int existing = openLogFile(path(), O_WRONLY | O_APPEND);
        if (existing >= 0) {
            struct stat info {};
            size = ::fstat(existing, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
            fd = existing;
            return size > 0 || write(file->header_ + "\n");
        }
        if (existing != notTheUsersFile && errno != ENOENT) {
            failure = fmt::format("couldn't write “{}”: {}", path().string(), errnoText(errno));
            return false;
        }
        try {
            restart(file->header_ + "\n");
            return true;
        } catch (const TolvaneError& error) {
            failure = error.message();
            return false;
        }
    }

    // A handle on a file that was deleted would swallow every line.
    bool handleLost() const {
        struct stat info {};
        return ::fstat(fd, &info) != 0 || info.st_nlink == 0;
    }

    bool write(std::string_view bytes) {
        if (int error = writeAll(fd, bytes)) {
            failure = fmt::format("couldn't write “{}”: {}", path().string(), errnoText(error));
            closeHandle();
            return false;
        }
        size += static_cast<std::int64_t>(bytes.size());
        return true;
    }

    // Lines queued together, each with its line feed: one look at the handle
    // and one write for them all. A run that would take the file past its
    // cap goes line by line, so that the cap cuts the file as it always does.
    void appendAll(const std::vector<std::string>& lines) {
        std::string bytes;
        for (const auto& line : lines) {
            bytes += line;
            bytes += '\n';
        }
        if (size + static_cast<std::int64_t>(bytes.size()) > file->maxBytes_) {
            for (const auto& line : lines) append(line + "\n", 1);
            return;
        }
        append(bytes, static_cast<std::int64_t>(lines.size()));
    }

    // `count` lines, each with its line feed.
    void append(const std::string& bytes, std::int64_t count) {
        if (size + static_cast<std::int64_t>(bytes.size()) > file->maxBytes_) trim();
        if (fd >= 0 && handleLost()) closeHandle();
        if (fd >= 0 || reopen()) {
            if (lostLines > 0) {
                const std::string gap = fmt::format("… {} {} of this launch could not be written here ({})\n",
                                                    lostLines, lostLines == 1 ? "line" : "lines", failure);
                if (write(gap)) lostLines = 0;
            }
            if (fd >= 0 && write(bytes)) return;
        }
        if (lostLines == 0 && reportFailure) reportFailure(failure);
        lostLines += count;
    }

    // Cuts the file to the header, a marker line and its newer half, which
    // starts at a line start.
    void trim() {
        // A FIFO or a link in its place keeps nothing, and holds nothing up.
        std::string kept = StoredFile::tail(path(), static_cast<std::size_t>(file->maxBytes_ / 2)).bytes;
        if (const auto newline = kept.find('\n'); newline != std::string::npos) kept.erase(0, newline + 1);
        const std::string text = file->header_ + "\n" + "… older lines of this launch dropped (the file reached " +
                                 fileByteCountText(file->maxBytes_) + ")\n" + text::fromBytesLossy(kept);
        try {
            restart(text);
        } catch (const TolvaneError&) {
            // The next line finds no handle and tries the file again.
        }
    }
};

std::string LogFile::fileName(int launch) {
    return launch == 0 ? "Tolvane.log" : fmt::format("Tolvane.{}.log", launch);
}

LogFile::LogFile(fs::path directory, std::string header, std::int64_t maxBytes, FailureReporter reportFailure)
    : directory_(std::move(directory)), header_(std::move(header)), maxBytes_(maxBytes), state_(std::make_unique<State>()) {
    state_->file = this;
    state_->reportFailure = std::move(reportFailure);

    try {
        makeOwnerOnlyFolders(directory_);
    } catch (const std::system_error& error) {
        throw TolvaneError(
            fmt::format("couldn't create the folder “{}”: {}", directory_.string(), error.code().message()));
    }
    // A folder of the user's that an older version made for everyone to
    // enter is theirs alone from now on.
    closeToOthers(directory_);

    moveLaunchesUp(*this);

    // A disk too full for even the header leaves the file to the first line
    // that fits, as a file that fails later does: a run of lost lines, told
    // once, then the file again with a line that counts them.
    try {
        state_->restart(header_ + "\n");
    } catch (const TolvaneError& error) {
        state_->failure = error.message();
    }
    queue_ = std::make_unique<DispatchQueue>("tolvane.log-file");
}

LogFile::~LogFile() {
    queue_.reset();  // runs what is queued, then joins
}

void LogFile::append(std::string line) {
    const bool first = pending_.put(std::move(line));
    // Lines that come while the queue is busy, or in the moment after the
    // first, go with the ones before them: threads logging at once wake the
    // queue once, not once a line.
    if (!first) return;
    queue_->async([this] {
        std::this_thread::sleep_for(gatherFor);
        state_->appendAll(pending_.takeAll());
    });
}

std::optional<std::string> LogFile::contents(int launch) {
    std::optional<std::string> text;
    queue_->sync([&] {
        const auto shown = LogFile::shown(url(launch), 2 * static_cast<std::size_t>(maxBytes_));
        if (shown.state == StoredFile::State::read) text = text::fromBytesLossy(shown.bytes);
    });
    return text;
}

StoredFile LogFile::shown(const fs::path& file, std::size_t limit) {
    auto read = StoredFile::tail(file, limit);
    if (read.cut) read.bytes.erase(0, std::min(read.bytes.size(), read.bytes.find('\n') + 1));
    return read;
}

void LogFile::flush() {
    queue_->sync([] {});
}

}  // namespace tolvane
