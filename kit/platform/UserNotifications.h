#pragma once
// The desktop's notification service as the framework uses it: categories of
// buttons registered once, notifications posted under an identifier of our
// own and withdrawn by it, and the user's answers (a button, or a click on
// the notification itself) handed back with the identifiers. On Linux the
// service is the session bus's org.freedesktop.Notifications
// (FreedesktopNotifications).
//
// Also the few things an application object does for a request that needs
// the user (a badge count, asking for attention, coming to the front): the
// desktop has no common counterpart, so the app implements AppAttention
// where its toolkit can, and the framework does without when none is given.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

struct NotificationAction {
    std::string identifier;
    std::string title;
    bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;  // the buttons, in order
    bool operator==(const NotificationCategory&) const = default;
};

struct UserNotification {
    std::string identifier;  // ours; posting it again takes the place of the one on show
    std::string title;
    std::string body;
    std::string categoryIdentifier;  // its buttons; none when no category has it
    bool timeSensitive = false;      // shown even when the desktop holds others back
    bool sound = false;              // the desktop's message sound plays as it shows
    // Its buttons answer nothing for this long after it shows: a
    // notification that appears under the pointer can take a click meant
    // for what was there. A click on the notification itself still counts.
    std::chrono::milliseconds armingInterval{0};
    // The body's outside text is written out and held in place already (as
    // the windows show it): it goes as it is, its line breaks the app's own.
    // Otherwise the whole body is written out as outside text.
    bool bodyWrittenOut = false;
    bool operator==(const UserNotification&) const = default;
};

struct NotificationResponse {
    std::string notificationIdentifier;
    // A category's action identifier, or clickedAction when the user clicked
    // the notification itself.
    std::string actionIdentifier;
    std::string categoryIdentifier;
    bool operator==(const NotificationResponse&) const = default;

    static constexpr const char* clickedAction = "default";
};

class UserNotifications {
public:
    using ResponseHandler = std::function<void(const NotificationResponse&)>;
    // Whether notifications can be shown, and why not when they can't.
    using AuthorizationHandler = std::function<void(bool granted, const std::string& error)>;

    virtual ~UserNotifications() = default;

    // The user's answers arrive here, on a thread of the service's own.
    virtual void setResponseHandler(ResponseHandler handler) = 0;
    // Replaces the registered categories as one set.
    virtual void setCategories(std::vector<NotificationCategory> categories) = 0;
    // Answers once, on any thread.
    virtual void requestAuthorization(AuthorizationHandler handler) = 0;
    // Posts without waiting for the service; a failure shows nowhere.
    virtual void add(UserNotification notification) = 0;
    // Withdraws delivered notifications; unknown identifiers are ignored.
    virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;

    // The session's own service (its bus from DBUS_SESSION_BUS_ADDRESS);
    // `log` is told once when the service can't be reached.
    static std::shared_ptr<UserNotifications> session(std::function<void(const std::string&)> log);
};

class AppAttention {
public:
    virtual ~AppAttention() = default;
    // The count shown on the app's icon; empty clears it.
    virtual void setBadge(const std::string& label) = 0;
    // Keeps asking for the user's attention until the app is brought forward.
    virtual void requestCriticalAttention() = 0;
    // Brings the app to the front.
    virtual void activate() = 0;
    // Plays a short sound of the desktop's by its name ("Ping" for a
    // question that waits).
    virtual void playSound(const std::string& name) = 0;
};

}  // namespace tolvane
