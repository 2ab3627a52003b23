#include "cli/CLINotifications.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "cli/CLIChannel.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The file-name suffix a notification name stands for, or none.
std::optional<std::string> fileSuffixOfName(const std::string& name) {
    if (name.ends_with(".cli.request")) return std::string(".request.json");
    if (name.ends_with(".cli.response")) return std::string(".response.json");
    return std::nullopt;
}

constexpr auto lookInterval = std::chrono::milliseconds(500);

}  // namespace

void CLINotifications::post(const fs::path& folder, const std::string& name, const std::string& id) {
    const auto suffix = fileSuffixOfName(name);
    if (!suffix) return;
    const fs::path file = folder / (id + *suffix);
    // Touching changes its times, which inotify reports and a look at the
    // folder sees; a file already taken stays gone.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

struct CLINotificationObserver::Impl {
    fs::path folder;
    std::string suffix;
    std::optional<std::string> id;
    Handler handler;
    int inotifyFd = -1;
    int stopFd = -1;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    OwnThread thread;
    // For looking: what each matching file was like at the last look.
    std::map<std::string, std::tuple<ino_t, long, long, long, long>> seen;

    ~Impl() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    // The identifier in a file name of the watched kind, or none.
    std::optional<std::string> idOf(const std::string& fileName) const {
        if (!fileName.ends_with(suffix)) return std::nullopt;
        std::string candidate = fileName.substr(0, fileName.size() - suffix.size());
        if (!CLIChannel::isValidID(candidate)) return std::nullopt;
        if (id && candidate != *id) return std::nullopt;
        return candidate;
    }

    // Compares the folder with the last look; tells of what is new or
    // changed when `tell` is set.
    void look(bool tell) {
        std::map<std::string, std::tuple<ino_t, long, long, long, long>> now;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string fileName = it->path().filename().string();
            if (!idOf(fileName)) continue;
            struct stat st{};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            now[fileName] = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        }
        if (tell)
            for (const auto& [fileName, state] : now) {
                auto before = seen.find(fileName);
                if (before == seen.end() || before->second != state) handler(*idOf(fileName));
            }
        seen = std::move(now);
    }

    void runLooking() {
        std::unique_lock lock(mutex);
        while (!stopped.wait_for(lock, lookInterval, [this] { return stopping; })) {
            lock.unlock();
            look(true);
            lock.lock();
        }
    }

    // False when the watch is gone (the folder was removed or moved) and
    // looking must take over.
    bool readEvents() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;  // drained (EAGAIN)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: every file of the kind may have news.
                    seen.clear();
                    look(true);
                    continue;
                }
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) return false;
                if (event->len == 0) continue;
                if (auto found = idOf(event->name)) handler(*found);
            }
        }
    }

    void runWatching() {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (fds[1].revents & POLLIN)) return;
            if (fds[0].revents & POLLIN) {
                if (!readEvents()) break;
            } else if (fds[0].revents) {
                break;
            }
        }
        // Whatever is in the folder when looking takes over may have come
        // while no event could tell of it: the first look tells of it all.
        runLooking();
    }
};

std::unique_ptr<CLINotificationObserver> CLINotificationObserver::observe(const fs::path& folder,
                                                                          const std::string& name,
                                                                          std::optional<std::string> id,
                                                                          Handler handler, CLIWatching watching) {
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->id = std::move(id);
    const auto suffix = fileSuffixOfName(name);
    // A name that stands for no file gets a suffix no valid file ends with.
    impl->suffix = suffix ? *suffix : std::string("/");
    impl->handler = std::move(handler);
    impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watching == CLIWatching::automatic && impl->stopFd >= 0) {
        impl->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (impl->inotifyFd >= 0 &&
            ::inotify_add_watch(impl->inotifyFd, folder.c_str(),
                                IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR) < 0) {
            ::close(impl->inotifyFd);
            impl->inotifyFd = -1;
        }
    }
    Impl* raw = impl.get();
    if (raw->inotifyFd >= 0) {
        raw->thread = OwnThread([raw] { raw->runWatching(); });
    } else {
        raw->look(false);
        raw->thread = OwnThread([raw] { raw->runLooking(); });
    }
    return std::make_unique<CLINotificationObserver>(std::move(impl));
}

CLINotificationObserver::CLINotificationObserver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CLINotificationObserver::~CLINotificationObserver() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    if (impl_->stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(impl_->stopFd, &one, sizeof one);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool CLINotificationObserver::usesEvents() const { return impl_->inotifyFd >= 0; }

}  // namespace tolvane
