#pragma once
// One agent tool call as it is kept for turning into a flow: what was called
// with which arguments (secret values already replaced), by which agent, on
// which device, whether it failed and which element it aimed at. Lists of
// them travel from the app to the command-line tool as JSON, so the JSON
// form is fixed.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Clock.h"

namespace tolvane {

struct FlowRecordedCall {
    // The screen element a call acted on, as a flow can find it again.
    struct Element {
        std::string type;  // "Button", …
        std::optional<std::string> label;
        std::optional<std::string> identifier;
        std::optional<double> x;  // the point the call used, in screen coordinates
        std::optional<double> y;

        bool operator==(const Element&) const = default;
    };

    Clock::WallTime date;
    std::string tool;
    std::string arguments;  // the argument object's JSON text ("{}" when none was kept)
    std::vector<std::string> secrets;
    std::optional<std::string> agent;
    std::optional<std::string> deviceName;
    std::optional<std::string> deviceUDID;
    bool failed = false;
    bool isBatch = false;  // its steps are calls of their own
    std::optional<Element> element;
    std::optional<bool> argumentsTooLong;  // true when `arguments` could not hold them
    // The arguments whose texts had values the caller hides (a flow's
    // secrets) replaced by "***".
    std::vector<std::string> hidden;
    // Another device has the same name now: only the UDID names this one.
    std::optional<bool> deviceNameShared;

    bool operator==(const FlowRecordedCall&) const = default;
};

// "date" is a number of seconds since 2001-01-01 00:00:00 UTC; "arguments"
// stays a string. Absent optional fields are left out, never written as
// null, and so is an empty "hidden". Reading needs "date", "tool", "arguments", "secrets", "failed" and
// "isBatch" (and "type" of an element) with their JSON types, ignores
// unknown keys and takes a null optional field as absent.
void to_json(nlohmann::json& j, const FlowRecordedCall& call);
void from_json(const nlohmann::json& j, FlowRecordedCall& call);
void to_json(nlohmann::json& j, const FlowRecordedCall::Element& element);
void from_json(const nlohmann::json& j, FlowRecordedCall::Element& element);

}  // namespace tolvane
