#include "appledevice/AcceptLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

struct AcceptLoop::Impl {
    std::mutex mutex;
    std::condition_variable idle;
    std::map<int, std::shared_ptr<std::function<void()>>> watched;
    int running = -1;  // the descriptor whose `ready` runs now
    std::thread::id loopThread;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool started = false;

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            {
                std::lock_guard lock(mutex);
                for (const auto& [fd, ready] : watched) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                std::shared_ptr<std::function<void()>> ready;
                {
                    std::lock_guard lock(mutex);
                    const auto found = watched.find(fds[i].fd);
                    // Removed since the poll began.
                    if (found == watched.end()) continue;
                    ready = found->second;
                    running = fds[i].fd;
                }
                (*ready)();
                {
                    std::lock_guard lock(mutex);
                    running = -1;
                }
                idle.notify_all();
            }
        }
    }
};

AcceptLoop::AcceptLoop() : impl_(new Impl) {}

// Never destroyed: services of a device that ends at exit still remove
// themselves from it.
AcceptLoop& AcceptLoop::shared() {
    static AcceptLoop* const loop = new AcceptLoop;
    return *loop;
}

void AcceptLoop::add(int fd, std::function<void()> ready) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::lock_guard lock(impl_->mutex);
    impl_->watched[fd] = std::make_shared<std::function<void()>>(std::move(ready));
    if (!impl_->started) {
        impl_->started = true;
        startDetachedThreadSoon([impl = impl_] {
            {
                std::lock_guard lock(impl->mutex);
                impl->loopThread = std::this_thread::get_id();
            }
            impl->run();
        });
    }
    impl_->wake();
}

void AcceptLoop::remove(int fd) {
    std::unique_lock lock(impl_->mutex);
    impl_->watched.erase(fd);
    if (std::this_thread::get_id() != impl_->loopThread)
        impl_->idle.wait(lock, [&] { return impl_->running != fd; });
    impl_->wake();
}

}  // namespace tolvane::appledevice
