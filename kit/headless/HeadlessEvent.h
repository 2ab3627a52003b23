#pragma once
// What a run without a window prints: one line per event, as terminal text
// for a person or as one JSON object for scripts and agents.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

namespace tolvane {

class HeadlessEvent {
  public:
    enum class UpdateState { downloaded, automaticOff, needsYou };

    struct DeviceLine {
        enum class Change { added, changed, removed };
        Change change = Change::added;
        std::string name;
        std::string udid;
        std::string detail;     // shown after the name when a device is added
        std::string state;      // written only in the JSON form
        std::string stateText;  // the state as shown to people
        bool operator==(const DeviceLine&) const = default;
    };

    struct CallLine {
        std::optional<std::string> client;  // the MCP client's name
        std::string tool;
        std::string summary;  // may be empty
        std::optional<std::string> device;
        std::int64_t durationMs = 0;
        std::optional<std::string> error;  // absent when the call succeeded
        bool operator==(const CallLine&) const = default;
    };

    // The payload of each case.
    struct Started {
        std::string version;
        std::int32_t pid = 0;
        bool operator==(const Started&) const = default;
    };
    struct McpReady {
        std::string url;
        bool commandLine = true;  // the app answers tolvane-cli too
        bool operator==(const McpReady&) const = default;
    };
    struct McpFailed {
        std::string message;
        bool operator==(const McpFailed&) const = default;
    };
    struct Approval {
        std::string id, tool, title, summary;
        bool canAlwaysAllow = false;
        std::string timeLeft;  // how long the user has to answer, "2 minutes"
        // Where the user can answer: a notification, the terminal.
        bool inNotification = true;
        bool typed = true;
        bool operator==(const Approval&) const = default;
    };
    struct ApprovalAnswered {
        std::string id, tool, answer;
        std::string answerWindow;  // how long the user had, "2 minutes"
        bool operator==(const ApprovalAnswered&) const = default;
    };
    struct HumanAction {
        std::string id, device, reason;
        // The request's number as `done` takes it (0: none), and whether
        // others wait too, so that `done` alone would not answer it.
        std::size_t number = 0;
        bool amongOthers = false;
        // Whether the request shows in a notification too, with its button.
        bool inNotification = true;
        bool operator==(const HumanAction&) const = default;
    };
    struct HumanActionDone {
        std::string id, device;
        bool operator==(const HumanActionDone&) const = default;
    };
    struct HumanActionExpired {
        std::string id, device;
        bool operator==(const HumanActionExpired&) const = default;
    };
    struct UpdateAvailable {
        std::string version;
        UpdateState state = UpdateState::downloaded;
        bool operator==(const UpdateAvailable&) const = default;
    };
    struct Updating {
        std::string version;
        bool restarts = false;
        bool operator==(const Updating&) const = default;
    };
    struct Note {
        std::string text;
        bool operator==(const Note&) const = default;
    };
    struct Log {
        std::string line;
        bool operator==(const Log&) const = default;
    };
    struct Quitting {
        bool operator==(const Quitting&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };

    using Value = std::variant<Started, McpReady, McpFailed, DeviceLine, CallLine, Approval, ApprovalAnswered,
                               HumanAction, HumanActionDone, HumanActionExpired, UpdateAvailable, Updating,
                               Note, Log, Quitting, Quit>;

    // Every text that may come from an agent or a device is kept with its
    // control and invisible format characters written out
    // (text::escapedForDisplay), so what a line shows is what it holds; a
    // note and a log line keep their line feeds.
    explicit HeadlessEvent(Value value);

    static HeadlessEvent started(std::string version, std::int32_t pid) {
        return HeadlessEvent(Started{std::move(version), pid});
    }
    static HeadlessEvent mcpReady(std::string url, bool commandLine = true) {
        return HeadlessEvent(McpReady{std::move(url), commandLine});
    }
    static HeadlessEvent mcpFailed(std::string message) {
        return HeadlessEvent(McpFailed{std::move(message)});
    }
    static HeadlessEvent device(DeviceLine line) { return HeadlessEvent(std::move(line)); }
    static HeadlessEvent call(CallLine line) { return HeadlessEvent(std::move(line)); }
    static HeadlessEvent approval(std::string id, std::string tool, std::string title, std::string summary,
                                  bool canAlwaysAllow, std::string timeLeft, bool inNotification = true,
                                  bool typed = true) {
        return HeadlessEvent(Approval{std::move(id), std::move(tool), std::move(title), std::move(summary),
                                      canAlwaysAllow, std::move(timeLeft), inNotification, typed});
    }
    static HeadlessEvent approvalAnswered(std::string id, std::string tool, std::string answer,
                                          std::string answerWindow) {
        return HeadlessEvent(
            ApprovalAnswered{std::move(id), std::move(tool), std::move(answer), std::move(answerWindow)});
    }
    static HeadlessEvent humanAction(std::string id, std::string device, std::string reason, std::size_t number = 0,
                                     bool amongOthers = false, bool inNotification = true) {
        return HeadlessEvent(HumanAction{std::move(id), std::move(device), std::move(reason), number,
                                         amongOthers && number > 0, inNotification});
    }
    static HeadlessEvent humanActionDone(std::string id, std::string device) {
        return HeadlessEvent(HumanActionDone{std::move(id), std::move(device)});
    }
    static HeadlessEvent humanActionExpired(std::string id, std::string device) {
        return HeadlessEvent(HumanActionExpired{std::move(id), std::move(device)});
    }
    static HeadlessEvent updateAvailable(std::string version, UpdateState state) {
        return HeadlessEvent(UpdateAvailable{std::move(version), state});
    }
    static HeadlessEvent updating(std::string version, bool restarts) {
        return HeadlessEvent(Updating{std::move(version), restarts});
    }
    static HeadlessEvent note(std::string text) { return HeadlessEvent(Note{std::move(text)}); }
    static HeadlessEvent log(std::string line) { return HeadlessEvent(Log{std::move(line)}); }
    static HeadlessEvent quitting() { return HeadlessEvent(Quitting{}); }
    static HeadlessEvent quit() { return HeadlessEvent(Quit{}); }

    const Value& value() const { return value_; }

    // Terminal text: may hold line breaks, never ends with one.
    std::string text() const;
    // The event as a map of texts, integers and truth values.
    nlohmann::json json() const;
    // `text()`, or `json()` written as one compact line with sorted keys and
    // unescaped slashes ("{}" when it cannot be written).
    std::string line(bool json) const;

    bool operator==(const HeadlessEvent&) const = default;

  private:
    Value value_;
};

template <>
struct EnumTraits<HeadlessEvent::UpdateState> {
    using E = HeadlessEvent::UpdateState;
    static constexpr EnumTable<E, std::string_view, 3> table{
        {{{E::downloaded, "downloaded"}, {E::automaticOff, "automatic_off"}, {E::needsYou, "needs_you"}}}};
};

template <>
struct EnumTraits<HeadlessEvent::DeviceLine::Change> {
    using E = HeadlessEvent::DeviceLine::Change;
    static constexpr EnumTable<E, std::string_view, 3> table{
        {{{E::added, "added"}, {E::changed, "changed"}, {E::removed, "removed"}}}};
};

}  // namespace tolvane
