#pragma once
// The app-state feed of a connection: it enables the instruments server's
// mobile notifications and hands every app state the device then announces
// (on the connection's channel 0, as a phone sends them) to the engine as an event of kind 10, the app's process
// id as its code and {"name","path","pid","state"} as its text. It never
// polls and never retries: a failure ends it after one log event ("apps: …")
// until the session's next connection starts a new feed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "Callbacks.h"
#include "RequestHandlers.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::dtx {
struct Message;
}

namespace tolvane::bridge {

namespace session {
struct Tunnel;
}

struct AppFeed {
    // Starts the feed on the session's runtime with its own copy of the
    // connection; call it on the session's thread. `settle` is how long it
    // waits before it connects.
    static FeedTasks start(asio::any_io_executor executor, const session::Tunnel& connection,
                           const Callbacks& callbacks,
                           std::chrono::steady_clock::duration settle = std::chrono::seconds(2));
};

namespace apps {

inline constexpr const char* notificationsService = "com.apple.instruments.server.services.mobilenotifications";

// One app state the device announced.
struct AppState {
    std::string name;   // empty when the announcement names none
    std::string path;   // its "execName"
    std::string state;  // its "state_description" ("Running", …)
    std::int64_t pid = 0;

    // {"name":…,"path":…,"pid":…,"state":…}, compact.
    std::string json() const;
    bool operator==(const AppState&) const = default;
};

// The app state a message the device pushes announces: its
// selector begins "applicationStateNotification" and one of its archived
// arguments is a dictionary with "pid" (a number), "execName" and
// "state_description" (texts) and maybe "appName"; nothing otherwise.
std::optional<AppState> appState(const quellink::dtx::Message& message);

// An announcement told on both of a device's channels is told once: one that
// came on one side is new unless the other side told the same within
// twinWindow and that one was not twinned yet. Repeats on one side are new.
class Twins {
public:
    static constexpr std::chrono::seconds twinWindow{1};
    bool isNew(int side, const AppState& state,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    static constexpr std::size_t kept = 32;
    std::deque<std::pair<AppState, std::chrono::steady_clock::time_point>> told_[2];
};

// The feed's body: waits `settle`, connects, enables the notifications and
// forwards them until the connection fails.
quellink::Awaitable<void> feed(session::Tunnel connection, Callbacks callbacks,
                               std::chrono::steady_clock::duration settle);

}  // namespace apps

}  // namespace tolvane::bridge
