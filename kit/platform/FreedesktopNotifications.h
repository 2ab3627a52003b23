#pragma once
// Desktop notifications through org.freedesktop.Notifications on a bus:
// Notify with the category's buttons as actions (and "default" for a click
// on the notification), CloseNotification to withdraw one, and the
// ActionInvoked and NotificationClosed signals for the answers. The service
// numbers its notifications; this layer keeps our identifiers beside those
// numbers. Only the owner of the service's name is heard.
//
// A notification's buttons are heard only once its arming interval has
// passed since the service took it, on `clock`; an earlier one is logged and
// answers nothing.
//
// Each post goes to the owner of the service's name of the moment, its body
// escaped as markup unless that owner said it reads none: an owner that
// came after the last post (the service started late, or was replaced) is
// asked first.
//
// One thread of its own owns the bus connection; every operation is handed
// to it, so callers never wait for the service. Without a bus everything
// still works as if the user saw nothing, and `log` is told so once.
#include <functional>
#include <memory>
#include <string>

#include "platform/UserNotifications.h"

namespace tolvane {

class Clock;

class FreedesktopNotifications final : public UserNotifications {
public:
    // `busAddress` empty: the session bus. `clock`: the process clock when
    // none is given.
    explicit FreedesktopNotifications(std::function<void(const std::string&)> log, std::string busAddress = {},
                                      std::shared_ptr<Clock> clock = nullptr);
    ~FreedesktopNotifications() override;  // no handler runs after it returns
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    void setResponseHandler(ResponseHandler handler) override;
    void setCategories(std::vector<NotificationCategory> categories) override;
    void requestAuthorization(AuthorizationHandler handler) override;
    void add(UserNotification notification) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;

    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace tolvane
