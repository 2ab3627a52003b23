#pragma once
// All a person sees of the app when it runs without a window: one line per
// event worth knowing (start, MCP server, devices, agent calls, approvals,
// requests for the user, notes), as terminal text or one JSON object per
// line, and the commands typed at the run's terminal. Lives on the main
// thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Signal.h"
#include "foundation/Uuid.h"
#include "headless/HeadlessEvent.h"
#include "headless/HeadlessOptions.h"

namespace tolvane {

class AppModel;
class HeadlessTerminalInput;
class UserNotifications;
struct DeviceRecord;

class HeadlessConsole : public std::enable_shared_from_this<HeadlessConsole> {
  public:
    // One line without its line feed; with --verbose the log's lines come
    // from any thread.
    using Output = std::function<void(const std::string&)>;
    using Quit = std::function<void(std::int32_t)>;

    // `notifications` may be null: approvals then show only here.
    HeadlessConsole(std::shared_ptr<AppModel> model, HeadlessOptions options, Output output, Quit quit,
                    std::shared_ptr<UserNotifications> notifications);
    ~HeadlessConsole();
    HeadlessConsole(const HeadlessConsole&) = delete;
    HeadlessConsole& operator=(const HeadlessConsole&) = delete;

    // Prints the start line, installs the hooks, shows the state and starts
    // the refresh and the terminal input. Before the model's start().
    // `terminal`: the controlling terminal to read commands from (-1: none).
    void start(int terminal);
    // Ends the timers, the input and the log echo.
    void stop();

    void emit(const HeadlessEvent& event) const;
    // Says the app quits. The device lines end there: what the quit shuts
    // down or lets go is no news of the devices.
    void quitting();
    // Prints what changed in the MCP server's state and the device list.
    void showState();
    // The app was opened again while it runs without a window.
    void showOpenedNotice();
    // One typed command, trimmed and lower-cased, as ConsoleCommandReader
    // reads it.
    void handleCommand(const std::string& typed);
    // "add-back <device>": puts the removed device back on the list; with
    // no device, lists the removed ones.
    void addBack(const std::string& device);
    std::string statusReport() const;
    // A notification button's answer (category, action, identifier).
    void notificationAnswer(const std::string& category, const std::string& action, const std::string& identifier);

    // The line of a shown device.
    HeadlessEvent::DeviceLine deviceLine(const DeviceRecord& device, bool locked) const;
    // The devices shown: every real device, and simulators and emulators
    // only while they run.
    std::vector<DeviceRecord> shownDevices() const;

    // How long a risky call waits for the notification service's first
    // answer before it counts as absent.
    static constexpr int notificationAnswerWaitSeconds = 5;
    // How long the hint about a first device waits for the first listing.
    static constexpr double firstListingWaitSeconds = 20;

    static constexpr const char* approvalCategory = "TOLVANE_APPROVAL";
    static constexpr const char* approvalOnceCategory = "TOLVANE_APPROVAL_ONCE";

  private:
    // "done" with what the user named: the device's name or UDID, or the
    // request's number; nothing names the only one.
    void finishHandoff(const std::string& named);
    // Numbers count up through the run, so one never comes to mean another request.
    std::size_t handoffNumber(const Uuid& id);
    void installHooks();
    void registerNotificationCategories();
    void watchState();
    void checkLocks();
    void startInput(int terminal);
    // Where the programs agents and scripts use are, and how an agent is
    // given Tolvane: said once the server serves.
    void installHandoffHooks();
    void showServerState();
    void watchSessions();
    void showDeviceLines();
    void showAgentSetup();
    // How to start a first device, when the first listing shows none running.
    void showFirstDeviceHintOnceListed();

    std::shared_ptr<AppModel> model_;
    const HeadlessOptions options_;
    const Output output_;
    const Quit quit_;
    std::shared_ptr<UserNotifications> notifications_;
    // Who can answer an approval in this run, shared with the tool gate.
    struct Askers;
    std::shared_ptr<Askers> askers_;

    DispatchWorkItem refresh_;
    std::unique_ptr<HeadlessTerminalInput> input_;
    struct Shown {
        std::string name;
        std::string state;
    };
    std::map<std::string, Shown> shownDevices_;
    std::optional<std::string> shownMCP_;
    std::optional<std::string> shownEndpointProblem_;
    std::optional<std::string> shownADBStopped_;  // the adb outage's sentence last shown
    std::set<std::string> lockedUDIDs_;
    bool checkingLocks_ = false;
    bool stopped_ = false;
    bool quitting_ = false;
    std::vector<Connection> connections_;
    std::map<std::string, Connection> sessionWatches_;
    std::map<Uuid, std::size_t> handoffNumbers_;
    std::size_t nextHandoffNumber_ = 1;
};

}  // namespace tolvane
