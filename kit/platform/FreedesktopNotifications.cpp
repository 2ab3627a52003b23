#include "platform/FreedesktopNotifications.h"
#include "foundation/Clock.h"
#include "platform/BusConnection.h"
#include "platform/BusPollTimeout.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/Localization.h"
#include "foundation/TextDisplay.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

constexpr const char* notificationsInterface = "org.freedesktop.Notifications";
// The sound theme's name for a message that asks for the user.
constexpr const char* messageSound = "message-new-instant";

std::string desktopBusError(std::string_view what, int negativeErrno) {
    return fmt::format("{}: {}", what, std::strerror(-negativeErrno));
}


}  // namespace

std::shared_ptr<UserNotifications> UserNotifications::session(std::function<void(const std::string&)> log) {
    return std::make_shared<FreedesktopNotifications>(std::move(log));
}

struct FreedesktopNotifications::Worker {
    std::function<void(const std::string&)> log;
    std::string busAddress;
    std::shared_ptr<Clock> clock;

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    ResponseHandler handler;

    // Owned by the thread below once it runs.
    int wake = -1;
    OwnThread thread;
    sd_bus* bus = nullptr;
    std::string unreachable;  // why there is no bus; empty when there is one
    // Whether capabilitiesOwner reads markup in bodies.
    bool markup = true;
    std::string capabilitiesOwner;
    sd_bus_slot* actionMatch = nullptr;
    sd_bus_slot* closedMatch = nullptr;
    std::map<std::string, std::vector<NotificationAction>> categories;
    struct Posted {
        std::string identifier;
        std::string category;
        Clock::Instant armsAt;
    };
    std::map<std::uint32_t, Posted> byNumber;
    std::map<std::string, std::uint32_t> numbers;
    std::set<std::string> posting;            // sent, no number yet
    std::set<std::string> withdrawnEarly;     // withdrawn while being sent

    struct PostCall {
        Worker* worker;
        std::string identifier;
        std::string category;
        std::chrono::milliseconds armingInterval;
    };

    ~Worker() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            signal();
            thread.join();
        }
        sd_bus_slot_unref(actionMatch);
        sd_bus_slot_unref(closedMatch);
        sd_bus_flush_close_unref(bus);
        if (wake >= 0) ::close(wake);
    }

    void signal() const {
        const std::uint64_t one = 1;
        // An eventfd takes this one write.
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        signal();
    }

    void connect() {
        int result = connectBus(&bus, busAddress);
        if (result == noSessionBus) {
            unreachable = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
            return;
        }
        if (result >= 0)
            result = sd_bus_match_signal(bus, &actionMatch, serviceName, objectPath, notificationsInterface,
                                         "ActionInvoked", onActionInvoked, this);
        if (result >= 0)
            result = sd_bus_match_signal(bus, &closedMatch, serviceName, objectPath, notificationsInterface,
                                         "NotificationClosed", onClosed, this);
        if (result < 0) {
            unreachable = desktopBusError("can't reach the session bus", result);
            sd_bus_slot_unref(std::exchange(actionMatch, nullptr));
            sd_bus_slot_unref(std::exchange(closedMatch, nullptr));
            sd_bus_flush_close_unref(std::exchange(bus, nullptr));
            return;
        }
    }

    // The unique name that owns the service's name now; empty when none does.
    std::string owner() {
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string found;
        const char* name = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &failure, &reply, "s", serviceName) >= 0 &&
            sd_bus_message_read(reply, "s", &name) > 0)
            found = name;
        sd_bus_error_free(&failure);
        sd_bus_message_unref(reply);
        return found;
    }

    // Whether `destination` (empty: whoever owns the service's name) reads
    // markup in bodies, asked once per owner: the service may start, stop or
    // be replaced while we run, and the next one may read markup where the
    // last didn't. Unknown counts as markup, since text that reaches a
    // reader of markup unescaped can show what an agent or a device made
    // up, links and pictures included.
    bool readsMarkup(const std::string& destination) {
        if (!destination.empty() && destination == capabilitiesOwner) return markup;
        std::string error;
        const auto found = capabilities(&error, destination.empty() ? serviceName : destination.c_str());
        capabilitiesOwner = error.empty() ? destination : std::string();
        markup = !error.empty() || found.count("body-markup") > 0;
        return markup;
    }

    // The service's capabilities; empty when it doesn't answer.
    std::set<std::string> capabilities(std::string* error = nullptr, const char* destination = serviceName) {
        std::set<std::string> found;
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(bus, destination, objectPath, notificationsInterface, "GetCapabilities",
                                              &failure, &reply, "");
        if (result < 0) {
            if (error)
                *error = failure.message ? std::string(failure.message)
                                         : desktopBusError("the notification service didn't answer", result);
        } else if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
            const char* capability = nullptr;
            while (sd_bus_message_read(reply, "s", &capability) > 0) found.insert(capability);
        }
        sd_bus_error_free(&failure);
        sd_bus_message_unref(reply);
        return found;
    }

    void respond(const NotificationResponse& response) {
        ResponseHandler copy;
        {
            std::lock_guard lock(mutex);
            copy = handler;
        }
        if (copy) copy(response);
    }

    static int onActionInvoked(sd_bus_message* message, void* userData, sd_bus_error*) {
        auto* self = static_cast<Worker*>(userData);
        std::uint32_t number = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "us", &number, &action) < 0) return 0;
        const auto found = self->byNumber.find(number);
        if (found == self->byNumber.end()) return 0;
        if (action != std::string_view(NotificationResponse::clickedAction) &&
            self->clock->monotonic() < found->second.armsAt) {
            if (self->log)
                self->log(fmt::format("desktop notifications: “{}” on {} came before its buttons armed; it answers "
                                      "nothing",
                                      text::escapedForDisplay(action), found->second.identifier));
            return 0;
        }
        self->respond({found->second.identifier, action, found->second.category});
        return 0;
    }

    static int onClosed(sd_bus_message* message, void* userData, sd_bus_error*) {
        auto* self = static_cast<Worker*>(userData);
        std::uint32_t number = 0;
        std::uint32_t why = 0;
        if (sd_bus_message_read(message, "uu", &number, &why) < 0) return 0;
        self->forget(number);
        return 0;
    }

    void forget(std::uint32_t number) {
        const auto found = byNumber.find(number);
        if (found == byNumber.end()) return;
        numbers.erase(found->second.identifier);
        byNumber.erase(found);
    }

    static int onPosted(sd_bus_message* reply, void* userData, sd_bus_error*) {
        auto* call = static_cast<PostCall*>(userData);
        auto* self = call->worker;
        self->posting.erase(call->identifier);
        std::uint32_t number = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &number) < 0) {
            self->withdrawnEarly.erase(call->identifier);
            return 0;
        }
        if (self->withdrawnEarly.erase(call->identifier)) {
            self->close(number);
            return 0;
        }
        // Posting the same identifier again leaves the older one unanswerable.
        const auto older = self->numbers.find(call->identifier);
        if (older != self->numbers.end()) self->byNumber.erase(older->second);
        self->numbers[call->identifier] = number;
        self->byNumber[number] = {call->identifier, call->category,
                                  deadlineAfter(self->clock->monotonic(), call->armingInterval)};
        return 0;
    }

    void close(std::uint32_t number) {
        sd_bus_call_method_async(bus, nullptr, serviceName, objectPath, notificationsInterface, "CloseNotification",
                                 nullptr, nullptr, "u", number);
    }

    void send(const UserNotification& notification) {
        if (!bus) return;
        // Sent to the owner whose capabilities shaped it, so that a service
        // that replaced it meanwhile never gets a body meant for another.
        const std::string destination = owner();
        const bool asMarkup = readsMarkup(destination);
        sd_bus_message* call = nullptr;
        int result = sd_bus_message_new_method_call(bus, &call,
                                                    destination.empty() ? serviceName : destination.c_str(),
                                                    objectPath, notificationsInterface, "Notify");
        // Titles and bodies quote agents and devices: their control and
        // invisible characters are shown, never obeyed.
        const std::string title = text::escapedForDisplay(notification.title);
        std::string body =
            notification.bodyWrittenOut ? notification.body : text::escapedForDisplay(notification.body);
        if (asMarkup) body = text::escapedMarkup(body);
        // Posted again under its identifier (its words changed): it takes
        // the place of the one on show rather than stand beside it.
        const auto shown = numbers.find(notification.identifier);
        const std::uint32_t replaces = shown == numbers.end() ? 0 : shown->second;
        if (result >= 0)
            result = sd_bus_message_append(call, "susss", "Tolvane", replaces, "", title.c_str(), body.c_str());
        if (result >= 0) result = sd_bus_message_open_container(call, 'a', "s");
        if (result >= 0) result = sd_bus_message_append(call, "ss", NotificationResponse::clickedAction,
                                           Localization::lookup("Open").c_str());
        const auto category = categories.find(notification.categoryIdentifier);
        if (category != categories.end())
            for (const auto& action : category->second)
                if (result >= 0)
                    result = sd_bus_message_append(call, "ss", action.identifier.c_str(), action.title.c_str());
        if (result >= 0) result = sd_bus_message_close_container(call);
        if (result >= 0 && notification.sound)
            result = sd_bus_message_append(call, "a{sv}", 2, "urgency", "y",
                                           static_cast<std::uint8_t>(notification.timeSensitive ? 2 : 1),
                                           "sound-name", "s", messageSound);
        else if (result >= 0)
            result = sd_bus_message_append(call, "a{sv}", 1, "urgency", "y",
                                           static_cast<std::uint8_t>(notification.timeSensitive ? 2 : 1));
        if (result >= 0) result = sd_bus_message_append(call, "i", std::int32_t{-1});
        if (result >= 0) {
            auto* userData = new PostCall{this, notification.identifier, notification.categoryIdentifier,
                                          notification.armingInterval};
            sd_bus_slot* slot = nullptr;
            result = sd_bus_call_async(bus, &slot, call, onPosted, userData, 0);
            if (result >= 0) {
                sd_bus_slot_set_destroy_callback(slot, [](void* data) { delete static_cast<PostCall*>(data); });
                sd_bus_slot_set_floating(slot, 1);
                sd_bus_slot_unref(slot);
                posting.insert(notification.identifier);
            } else {
                delete userData;
            }
        }
        sd_bus_message_unref(call);
    }

    void withdraw(const std::string& identifier) {
        if (!bus) return;
        if (posting.count(identifier)) withdrawnEarly.insert(identifier);
        const auto found = numbers.find(identifier);
        if (found == numbers.end()) return;
        const auto number = found->second;
        byNumber.erase(number);
        numbers.erase(found);
        close(number);
    }

    // Handles every message already read or waiting on the socket.
    void dispatchPending() {
        while (bus) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed == 0) return;
            if (processed < 0) {
                if (log) log(desktopBusError("desktop notifications: the session bus went away", processed));
                unreachable = desktopBusError("the session bus went away", processed);
                sd_bus_flush_close_unref(std::exchange(bus, nullptr));
            }
        }
    }

    void run() {
        connect();
        if (!unreachable.empty() && log) log("desktop notifications: " + unreachable + "; hand-offs show only in Tolvane");
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                batch.swap(jobs);
            }
            // What the service sent before a job (a close that a blocking
            // call read and queued among them) is handled before it, so a
            // withdrawal never closes what the service already closed.
            for (auto& job : batch) {
                dispatchPending();
                job();
            }
            dispatchPending();
            if (!batch.empty()) continue;
            std::uint64_t deadline = UINT64_MAX;
            if (bus) sd_bus_get_timeout(bus, &deadline);
            pollfd waits[2] = {{wake, POLLIN, 0}, {bus ? sd_bus_get_fd(bus) : -1, 0, 0}};
            if (bus) waits[1].events = static_cast<short>(sd_bus_get_events(bus));
            if (::poll(waits, bus ? 2 : 1, busPollTimeout(deadline)) < 0 && errno != EINTR) return;
            if (waits[0].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
            }
        }
    }
};

FreedesktopNotifications::FreedesktopNotifications(std::function<void(const std::string&)> log, std::string busAddress,
                                                   std::shared_ptr<Clock> clock)
    : worker_(std::make_unique<Worker>()) {
    worker_->log = std::move(log);
    worker_->busAddress = std::move(busAddress);
    worker_->clock = clock ? std::move(clock) : Clock::shared();
    worker_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_->thread = OwnThread([raw = worker_.get()] { raw->run(); });
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::setResponseHandler(ResponseHandler handler) {
    std::lock_guard lock(worker_->mutex);
    worker_->handler = std::move(handler);
}

void FreedesktopNotifications::setCategories(std::vector<NotificationCategory> categories) {
    auto* worker = worker_.get();
    worker->post([worker, categories = std::move(categories)] {
        worker->categories.clear();
        for (const auto& category : categories) worker->categories[category.identifier] = category.actions;
    });
}

void FreedesktopNotifications::requestAuthorization(AuthorizationHandler handler) {
    auto* worker = worker_.get();
    worker->post([worker, handler = std::move(handler)] {
        if (!worker->bus) return handler(false, worker->unreachable);
        std::string error;
        const bool answered = !worker->capabilities(&error).empty() || error.empty();
        handler(answered, answered ? std::string() : error);
    });
}

void FreedesktopNotifications::add(UserNotification notification) {
    auto* worker = worker_.get();
    worker->post([worker, notification = std::move(notification)] { worker->send(notification); });
}

void FreedesktopNotifications::removeDelivered(const std::vector<std::string>& identifiers) {
    auto* worker = worker_.get();
    worker->post([worker, identifiers] {
        for (const auto& identifier : identifiers) worker->withdraw(identifier);
    });
}

}  // namespace tolvane
