#pragma once
// A screen condition of a flow, matched against the elements that
// "list_elements" lists (each a map from text to value). Texts compare
// exactly: case-sensitive, no trimming, no normalisation.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

struct FlowVariables;

struct FlowCheck {
    // The seconds a check waits when its step gives no time-out.
    static constexpr double defaultTimeout = 5.0;

    std::optional<std::string> text;  // any of label, value, identifier, placeholder
    std::optional<std::string> type;
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    std::optional<bool> selected;
    std::optional<bool> disabled;
    std::optional<bool> focused;
    std::optional<bool> on;

    // Only `text` is set, so the device can wait for the text itself.
    bool isText() const;
    // The check in one line: "Sign in" for a text check, else the type and
    // then field="…" and flag=true parts.
    std::string description() const;
    bool matches(const nlohmann::json& element) const;
    // The elements worth naming when the check found nothing, in listing
    // order.
    std::vector<nlohmann::json> nearMatches(const std::vector<nlohmann::json>& elements) const;
    // One element in one line: Button "OK" value="1" selected on=true.
    static std::string describe(const nlohmann::json& element);
    // The texts with variables expanded; throws what the expansion throws.
    FlowCheck expanded(const FlowVariables& variables) const;

    bool operator==(const FlowCheck&) const = default;
};

}  // namespace tolvane
