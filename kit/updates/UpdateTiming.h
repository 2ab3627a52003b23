#pragma once
// The app's own decisions around software updates: whether a downloaded
// update may install now or waits because someone is busy, how long the
// computer has had no input, when coming to the front checks for updates,
// and the update the reminder offers. The update controller (Updater.h)
// asks them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

namespace AutomaticInstall {

using Date = std::chrono::system_clock::time_point;

// A tool call or input less than this long ago holds an update back.
inline constexpr std::chrono::seconds quietPeriod{600};
// How often the caller asks again while an update waits.
inline constexpr std::chrono::seconds recheckInterval{60};

struct Activity {
    int toolsRunning = 0;
    std::optional<Date> lastToolCall;
    int recordings = 0;  // recordings and live streams
    int waitingForUser = 0;
    bool working = false;  // a build or an emulator download
    bool mirrorOnScreen = false;
    std::optional<double> macIdle;  // seconds since the last input; none when unknown
    bool operator==(const Activity&) const = default;
};

// Why the update waits; the raw value is what the log says.
enum class Wait { toolCall, recentToolCall, recording, waitingForUser, working, mirrorOnScreen, someoneAtTheMac };

// The reason to hold the update back, in the order of the checks; none
// when it may install now. An unknown idle time holds nothing back.
std::optional<Wait> wait(const Activity& activity, Date now);

}  // namespace AutomaticInstall

template <>
struct EnumTraits<AutomaticInstall::Wait> {
    using E = AutomaticInstall::Wait;
    static constexpr EnumTable<E, std::string_view, 7> table{{{
        {E::toolCall, "a tool call is running"},
        {E::recentToolCall, "an agent used Tolvane in the last 10 minutes"},
        {E::recording, "a recording is under way"},
        {E::waitingForUser, "an approval or a request waits for the user"},
        {E::working, "a build or an emulator download is under way"},
        {E::mirrorOnScreen, "a mirror is on screen"},
        {E::someoneAtTheMac, "someone used this computer in the last 10 minutes"},
    }}};
};

namespace MacIdle {
// Seconds since the user's session last had input, as the login manager
// tells it on the system bus: since its idle hint was set, or 0 while the
// session is not idle. None without a session that has the hints.
std::optional<double> seconds();
// The same over the bus at `address` ("unix:path=…").
std::optional<double> seconds(const std::string& address);
}  // namespace MacIdle

struct AvailableUpdate {
    std::string version;  // as the update names it for display
    bool downloaded = false;
    bool installsWhenIdle = false;
    bool operator==(const AvailableUpdate&) const = default;

    // The reminder button's help text, in the user's language.
    std::string help() const;
};

struct UpdateReminder {
    static constexpr std::chrono::seconds reopenInterval{43200};

    std::optional<AvailableUpdate> available;
    bool operator==(const UpdateReminder&) const = default;

    // Whether coming to the front starts a background check: automatic
    // checks on, no session running, and no check for 12 hours (or a last
    // check dated after now).
    static bool checksOnActivation(bool automaticChecks, bool sessionInProgress,
                                   std::optional<AutomaticInstall::Date> lastCheck, AutomaticInstall::Date now);
    // An update about to be shown: a check the user asked for shows it in
    // its own window, so the reminder clears; otherwise it offers it.
    void found(const AvailableUpdate& update, bool userInitiated);
    void dismiss() { available.reset(); }
};

}  // namespace tolvane
