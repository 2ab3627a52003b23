#pragma once
// The count on the app's icon in the desktop's dock or task bar: docks that
// show such counts listen on the session bus for the launcher entry's
// update signal, naming the app by its desktop file. Nothing shows where
// no dock listens, and a session without a bus simply has no badge.
//
//   LauncherBadge badge("tolvane.desktop");
//   badge.set("2");   // shows 2
//   badge.set("");    // hides it
#include <string>

typedef struct sd_bus sd_bus;

namespace tolvane {

class LauncherBadge {
public:
    // `busAddress` empty: the session bus.
    explicit LauncherBadge(std::string desktopFile, std::string busAddress = {});
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    // A whole number shows as the count; anything else (an empty label)
    // hides it. From one thread at a time.
    void set(const std::string& label);

    static constexpr const char* objectPath = "/com/vantorel/tolvane/LauncherEntry";
    static constexpr const char* interface = "com.canonical.Unity.LauncherEntry";

private:
    std::string appURI_;
    std::string address_;
    sd_bus* bus_ = nullptr;
    bool unreachable_ = false;
};

}  // namespace tolvane
