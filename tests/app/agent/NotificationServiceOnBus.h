#pragma once
// The desktop's notification service, played on a session bus of the test's
// own as a notification daemon serves it: it owns
// org.freedesktop.Notifications, answers Notify (numbering what it shows),
// CloseNotification (sending NotificationClosed for it) and
// GetCapabilities, and clicks a notification's buttons by sending
// ActionInvoked, then NotificationClosed, as a daemon does once the user
// clicks; a click can also be laid down beforehand for a notification to
// come, to land the moment it shows. A thread of its own serves the bus;
// everything here may be called from the test's thread.
//
//   NotificationServiceOnBus notifications(sessionBusAddress);
//   auto shown = notifications.waitForShown("An agent wants to");
//   notifications.invoke(shown->number, shown->actions.front());
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane::testing {

class NotificationServiceOnBus {
  public:
    struct Shown {
        std::uint32_t number = 0;
        std::string appName, summary, body;
        std::vector<std::string> actions;  // action keys, without their labels
        std::vector<std::string> labels;   // the buttons' texts, in order
    };

    // `capabilities`: what it answers GetCapabilities with ("body-markup":
    // it reads markup in bodies).
    explicit NotificationServiceOnBus(const std::string& address,
                                      std::vector<std::string> capabilities = {"actions", "body", "persistence"})
        : capabilities_(std::move(capabilities)) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) throw std::runtime_error("no bus object");
        bus_ = bus;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            throw std::runtime_error("the session bus takes no connection at " + address);
        if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", vtable(), this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0)
            throw std::runtime_error("couldn't serve org.freedesktop.Notifications");
        thread_ = EndingThread([this] { serve(); });
    }
    ~NotificationServiceOnBus() {
        stop_ = true;
        thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    NotificationServiceOnBus(const NotificationServiceOnBus&) = delete;
    NotificationServiceOnBus& operator=(const NotificationServiceOnBus&) = delete;

    // The first notification on show whose summary holds `text`, once one is.
    std::optional<Shown> waitForShown(const std::string& text,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::optional<Shown> found;
        waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                for (const auto& shown : shown_)
                    if (shown.summary.find(text) != std::string::npos) {
                        found = shown;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    // The same, by the text of its body.
    std::optional<Shown> waitForMatchingBody(const std::string& text,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::optional<Shown> found;
        waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                for (const auto& shown : shown_)
                    if (shown.body.find(text) != std::string::npos ||
                        shown.summary.find(text) != std::string::npos) {
                        found = shown;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    // Whether the app withdrew the notification (CloseNotification), within the timeout.
    bool waitForWithdrawn(std::uint32_t number,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                return withdrawn_.count(number) > 0;
            },
            timeout);
    }
    bool withdrawn(std::uint32_t number) {
        std::lock_guard lock(mutex_);
        return withdrawn_.count(number) > 0;
    }
    // The user clicks the notification's button `action` ("default": the
    // notification itself); the daemon then closes it as dismissed, unless
    // `closes` is false: it keeps showing, as a resident one does.
    void invoke(std::uint32_t number, const std::string& action, bool closes = true) {
        std::lock_guard lock(mutex_);
        clicks_.push_back({number, action, closes});
    }
    // The user's pointer rests where the next notification whose summary
    // holds `text` comes up: its button labelled `label` is clicked the
    // moment it shows, right behind the answer to Notify, however slowly
    // the test runs meanwhile. It keeps showing, as a resident one does.
    void invokeAsShown(const std::string& text, const std::string& label) {
        std::lock_guard lock(mutex_);
        asShown_.push_back({text, label});
    }
    // The user clicks the button `action` until `answered` holds, as a
    // person does whose first click did nothing: the app's buttons answer
    // only once its notification has stood for an arming interval, so one
    // just shown stays (a resident one) and is clicked again. Whether
    // `answered` held within `timeout`.
    bool invokeUntil(std::uint32_t number, const std::string& action, const std::function<bool()>& answered,
                     std::chrono::seconds timeout = std::chrono::seconds(160)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            invoke(number, action, false);
            if (waitUntil(answered, std::chrono::milliseconds(250))) return true;
        } while (std::chrono::steady_clock::now() < until);
        return answered();
    }

  private:
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetServerInformation", "", "ssss", onInformation, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("ActionInvoked", "us", 0),
            SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    static int onNotify(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<NotificationServiceOnBus*>(data);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        Shown shown;
        shown.appName = app;
        shown.summary = summary;
        shown.body = body;
        sd_bus_message_enter_container(m, 'a', "s");
        const char* word = nullptr;
        for (bool key = true; sd_bus_message_read(m, "s", &word) > 0; key = !key)
            (key ? shown.actions : shown.labels).push_back(word);
        sd_bus_message_exit_container(m);
        std::optional<std::string> clicked;
        {
            std::lock_guard lock(self->mutex_);
            shown.number = replaces ? replaces : ++self->numbered_;
            std::erase_if(self->shown_, [&](const Shown& s) { return s.number == shown.number; });
            self->shown_.push_back(shown);
            const auto laid = std::find_if(self->asShown_.begin(), self->asShown_.end(), [&](const AsShown& click) {
                return shown.summary.find(click.text) != std::string::npos;
            });
            if (laid != self->asShown_.end()) {
                const auto button = std::find(shown.labels.begin(), shown.labels.end(), laid->label);
                if (button != shown.labels.end() && std::size_t(button - shown.labels.begin()) < shown.actions.size())
                    clicked = shown.actions[button - shown.labels.begin()];
                self->asShown_.erase(laid);
            }
        }
        const int r = sd_bus_reply_method_return(m, "u", shown.number);
        // Sent on the heels of the answer: the app hears the click as soon
        // as it has heard the notification's number.
        if (clicked)
            sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "ActionInvoked", "us", shown.number,
                               clicked->c_str());
        return r;
    }
    static int onClose(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<NotificationServiceOnBus*>(data);
        std::uint32_t number = 0;
        sd_bus_message_read(m, "u", &number);
        bool was = false;
        {
            std::lock_guard lock(self->mutex_);
            self->withdrawn_.insert(number);
            was = std::erase_if(self->shown_, [&](const Shown& s) { return s.number == number; }) > 0;
        }
        const int r = sd_bus_reply_method_return(m, "");
        // Reason 3: closed by a call to CloseNotification.
        if (was)
            sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "NotificationClosed", "uu", number, 3u);
        return r;
    }
    static int onCapabilities(sd_bus_message* m, void* data, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& capability : static_cast<NotificationServiceOnBus*>(data)->capabilities_)
            sd_bus_message_append(reply, "s", capability.c_str());
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int onInformation(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "ssss", "test-notifications", "tolvane-tests", "1.0", "1.2");
    }
    void serve() {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::deque<Click> clicks;
            {
                std::lock_guard lock(mutex_);
                clicks.swap(clicks_);
            }
            for (const auto& [number, action, closes] : clicks) {
                sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   "ActionInvoked", "us", number, action.c_str());
                if (!closes) continue;
                {
                    std::lock_guard lock(mutex_);
                    std::erase_if(shown_, [&](const Shown& s) { return s.number == number; });
                }
                // Reason 2: dismissed by the user.
                sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   "NotificationClosed", "uu", number, 2u);
            }
            sd_bus_flush(bus_);
            // Short waits: a click asked for meanwhile goes out soon after.
            sd_bus_wait(bus_, 50'000);
        }
    }

    const std::vector<std::string> capabilities_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    EndingThread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::uint32_t numbered_ = 0;
    std::vector<Shown> shown_;
    std::set<std::uint32_t> withdrawn_;
    struct Click {
        std::uint32_t number;
        std::string action;
        bool closes;
    };
    std::deque<Click> clicks_;
    struct AsShown {
        std::string text;
        std::string label;
    };
    std::vector<AsShown> asShown_;
};

}  // namespace tolvane::testing
