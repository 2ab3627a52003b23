#include "platform/LogindSleepWakeMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/BusPollTimeout.h"
#include "foundation/TolvaneError.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

std::string busError(std::string_view what, int negativeErrno) {
    return fmt::format("{}: {}.", what, std::strerror(-negativeErrno));
}

}  // namespace

std::unique_ptr<SleepWakeMonitor> SleepWakeMonitor::system() { return std::make_unique<LogindSleepWakeMonitor>(); }

struct LogindSleepWakeMonitor::Listener {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    int stop = -1;
    Handler handler;
    LossHandler lost;
    OwnThread thread;

    ~Listener() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            // An eventfd takes this one write.
            [[maybe_unused]] const auto written = ::write(stop, &one, sizeof one);
            thread.join();
        }
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
        if (stop >= 0) ::close(stop);
    }

    static int onPrepareForSleep(sd_bus_message* message, void* userData, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
        static_cast<Listener*>(userData)->handler(sleeping ? Event::willSleep : Event::didWake);
        return 0;
    }

    void run() {
        for (;;) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                if (lost) lost(busError("Computer: sleep and wake are no longer watched", processed));
                return;
            }
            if (processed > 0) continue;
            std::uint64_t deadline = UINT64_MAX;
            sd_bus_get_timeout(bus, &deadline);
            pollfd waits[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                               {stop, POLLIN, 0}};
            if (::poll(waits, 2, busPollTimeout(deadline)) < 0 && errno != EINTR) return;
            if (waits[1].revents) return;
        }
    }
};

LogindSleepWakeMonitor::LogindSleepWakeMonitor(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindSleepWakeMonitor::~LogindSleepWakeMonitor() = default;

void LogindSleepWakeMonitor::start(Handler handler, LossHandler lost) {
    if (listener_) throw std::logic_error("the sleep and wake monitor is already started");
    auto listener = std::make_unique<Listener>();
    listener->handler = std::move(handler);
    listener->lost = std::move(lost);

    int result = 0;
    if (busAddress_.empty()) {
        result = sd_bus_open_system(&listener->bus);
    } else {
        result = sd_bus_new(&listener->bus);
        if (result >= 0) result = sd_bus_set_address(listener->bus, busAddress_.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(listener->bus, 1);
        if (result >= 0) result = sd_bus_start(listener->bus);
    }
    if (result < 0) throw TolvaneError(busError("Can't reach the system bus", result));

    result = sd_bus_match_signal(listener->bus, &listener->match, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", Listener::onPrepareForSleep,
                                 listener.get());
    if (result < 0) throw TolvaneError(busError("Can't listen for sleep and wake", result));

    listener->stop = ::eventfd(0, EFD_CLOEXEC);
    if (listener->stop < 0) throw TolvaneError(busError("Can't make the sleep monitor's stop signal", -errno));
    listener->thread = OwnThread([raw = listener.get()] { raw->run(); });
    listener_ = std::move(listener);
}

}  // namespace tolvane
