#pragma once
// One row of the activity log: a finished agent tool call whose tool exists
// and whose arguments were accepted, whether the gate refused it, it failed
// or it succeeded. Secret argument values and private answers never reach a
// row. The row gives the texts the app shows (argument summary, outcome,
// copyable details, agent name) and the call as a flow records it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/FlowRecordedCall.h"
#include "foundation/Clock.h"
#include "foundation/Uuid.h"

namespace tolvane {

struct MCPActivityGroup;

struct MCPActivity {
    struct Argument {
        std::string name;
        std::string value;  // display text, secret values already replaced

        bool operator==(const Argument&) const = default;
        std::size_t hashValue() const;
    };

    // The longest argument value the argument summary shows.
    static constexpr std::size_t summaryValueLimit = 60;

    MCPActivity(Uuid id, Clock::WallTime date, std::string tool, std::string summary, std::int64_t durationMs,
                bool isError);

    Uuid id;               // the call's id: a step's batchID is the id of its batch call
    Clock::WallTime date;  // when the call started, before the gate
    std::string tool;
    std::string summary;  // the argument summary, with the error after " → " for failed calls
    std::int64_t durationMs = 0;
    bool isError = false;          // failed or refused
    std::string anonymousSummary;  // no argument value: the only form that reaches the log
    std::optional<Uuid> batchID;
    std::vector<Argument> arguments;  // in argument order
    std::optional<std::string> error;
    std::optional<std::string> result;              // the answer's text, at most 4000 characters
    std::optional<std::string> hiddenResult;        // why the answer isn't kept
    std::vector<std::vector<std::uint8_t>> images;  // encoded as the tool sent them
    std::optional<std::string> client;              // the calling agent's client name
    std::optional<std::string> deviceName;
    std::optional<std::string> deviceUDID;
    std::optional<std::string> argumentsJSON;  // secret values replaced
    bool argumentsTooLong = false;             // the JSON was over 64000 bytes and was dropped
    std::vector<std::string> secretArguments;  // names of the secret arguments supplied
    std::vector<std::string> hiddenArguments;  // names of the arguments whose texts had hidden values
    std::optional<FlowRecordedCall::Element> element;

    bool operator==(const MCPActivity&) const = default;

    // The arguments on one line, each value cut to 60 characters.
    std::string argumentSummary() const;
    // "Succeeded in 84 ms", "Failed after 1.5 s", in the current locale.
    std::string outcome() const;
    // 84 ms, 1.5 s, 1 min 29 s, 2 min: numbers in the given locale ("en_US",
    // "de_DE", …); no hours, so an hour reads 60 min.
    static std::string duration(std::int64_t milliseconds, std::string_view locale);
    // The multi-line description a person copies; `steps` are the rows of a
    // batch call's steps, empty for an ordinary call.
    std::string details(const std::vector<MCPActivity>& steps = {}) const;
    // The display name of the client, nothing without one.
    std::optional<std::string> agentName() const;
    // "Claude Code", "VS Code", "Cursor", …; any other name trimmed and cut
    // to 40 characters.
    static std::string agentName(std::string_view client);
    // The call as a flow records it; a batch's steps stay rows of their own.
    FlowRecordedCall recordedCall() const;
    // Each row with the steps of its batch, in the given order (newest first
    // gives each batch's steps oldest first). A step whose batch call is
    // among the rows is listed only under it.
    static std::vector<MCPActivityGroup> grouped(const std::vector<MCPActivity>& rows);
};

// A row with the rows of its batch steps, oldest step first.
struct MCPActivityGroup {
    MCPActivity call;
    std::vector<MCPActivity> steps;
};

}  // namespace tolvane
