#pragma once
// The process's own notification centre: one part of the framework posts a
// named notification, and whoever in the same process listens for that name
// hears it. Nothing crosses the process.
//
// Observers run on the posting thread, in the order they were added, outside
// any lock; one that must act on the main loop posts there itself. Posting
// with nobody listening does nothing.
#include <functional>
#include <map>
#include <string>

#include "foundation/Signal.h"

namespace tolvane {

struct Notification {
    std::string name;
    std::map<std::string, std::string> userInfo;

    bool operator==(const Notification&) const = default;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The one centre of the process.
    static NotificationCenter& defaultCenter();

    // Hears every notification of that name until the connection goes.
    [[nodiscard]] Connection addObserver(std::string name, Observer observer);
    void post(std::string name, std::map<std::string, std::string> userInfo = {});

private:
    Signal<Notification> posted_;
};

}  // namespace tolvane
