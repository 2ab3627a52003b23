#pragma once
// One agent tool: its name, the description agents read, the JSON input
// schema, which arguments are secret, whether its answer is private, and
// the work it does. Immutable once built, cheap to copy.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class MCPTool {
public:
    // Takes the call's arguments (a JSON object) and answers with content or
    // throws. Called from any thread.
    using Handler = std::function<std::vector<MCPContent>(const nlohmann::json& arguments)>;
    // Runs on the call's arguments before the dispatcher asks the gate:
    // throws when the call can't run whatever the user would answer, so that
    // nobody is asked in vain, and answers whether the call needs the gate
    // at all. Called from any thread.
    using Check = std::function<bool(const nlohmann::json& arguments)>;
    // One call that a tool's arguments hold for another tool to run
    // (mcp/MCPInnerCall.h).
    struct InnerCall;
    // For a tool that runs other tools (a batch): the calls its arguments
    // hold. Its secret arguments are the ones that hold them, and what is
    // secret or private inside is judged by each call's own tool. Called
    // from any thread; never throws.
    using InnerCalls = std::function<std::vector<InnerCall>(const nlohmann::json& arguments)>;

    // properties: argument name → that argument's schema (a JSON object);
    // required: the required argument names in the caller's order. A tool
    // whose `device` property is a schema object also accepts `target` for
    // it; neither is then required by the schema itself.
    MCPTool(std::string name, std::string description, const nlohmann::json& properties,
            const std::vector<std::string>& required, std::set<std::string> secretArguments, bool privateResult,
            Handler handler, Check check = {}, InnerCalls innerCalls = {});

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const nlohmann::json& inputSchema() const { return *inputSchema_; }
    bool acceptsDeviceSelector() const { return acceptsDeviceSelector_; }
    bool requiresDevice() const { return requiresDevice_; }
    const std::set<std::string>& secretArguments() const { return secretArguments_; }
    bool privateResult() const { return privateResult_; }
    const Handler& handler() const { return handler_; }
    // None: every call goes to the gate.
    const Check& check() const { return check_; }

    // The description MCP lists: {"name", "description", "inputSchema"}. A
    // schema that JSON can't hold (a number that isn't finite, raw binary)
    // is listed as {}.
    nlohmann::json listedDescription() const;

    // The arguments checked against the input schema, with the device
    // selector normalised: an empty `device` dropped, `target` merged into
    // `device`. Throws a TolvaneError naming what is wrong. Which device a
    // name means is left to the handler. Arguments handed over with
    // std::move become the result without being copied.
    nlohmann::json resolveArguments(nlohmann::json arguments) const;

    // Whether a secret argument holds a value that counts (not null, not an
    // empty text, list or object); for a tool that runs other tools, whether
    // any of its calls does by its own tool's rules.
    bool hasSecretValue(const nlohmann::json& arguments) const;
    // Whether the answer may hold something private: the tool's own flag,
    // or that of a tool one of its calls runs (or can't be told).
    bool mayAnswerPrivately(const nlohmann::json& arguments) const;
    // Every non-empty text that a secret argument holds: the secret itself
    // when it is a text, and every text inside a secret list or object; for
    // a tool that runs other tools, the secret texts of each of its calls by
    // its own tool's rules (every text of a call whose tool isn't known).
    std::vector<std::string> secretTexts(const nlohmann::json& arguments) const;
    // The arguments with every secret value replaced by a placeholder that
    // tells only its size: <12 characters>, <3 items>, <redacted>.
    nlohmann::json redactedArguments(const nlohmann::json& arguments) const;
    // The same, copied only when a secret argument is there to hide: the
    // arguments themselves, or `scratch` holding the redacted copy.
    const nlohmann::json& redactedArguments(const nlohmann::json& arguments, nlohmann::json& scratch) const;
    // The text with every non-empty secret text of the arguments hidden,
    // wherever it occurs (see scrubTexts).
    std::string scrubSecrets(std::string text, const nlohmann::json& arguments) const;

    // What agents read of the device selector, the same for every tool that
    // takes one: `device`, and `target`, which is the same argument.
    static constexpr const char* targetDescription = "Supply device or target (name or UDID).";
    static constexpr const char* requiredDeviceDescription =
        "The device: a name or UDID from list_devices. Give it, or target (the same argument).";
    static constexpr const char* optionalDeviceDescription =
        "The device: a name or UDID from list_devices. Leave it out for this session's device (list_devices marks "
        "it *). target is the same argument: give one of them.";
    static constexpr const char* optionalTargetDescription = "The same as device (a name or UDID): give one of them.";
    static constexpr const char* optionalDevicePattern = "^$|\\S";

private:
    std::string name_;
    std::string description_;
    std::shared_ptr<const nlohmann::json> inputSchema_;
    // The schema as it travels (through text and back); what arguments are
    // checked against and what the tool list shows.
    std::shared_ptr<const nlohmann::json> wireSchema_;
    bool acceptsDeviceSelector_ = false;
    bool requiresDevice_ = false;
    std::set<std::string> secretArguments_;
    bool privateResult_ = false;
    Handler handler_;
    Check check_;
    InnerCalls innerCalls_;
};

// The text with every stretch that occurrences of the non-empty `secrets`
// cover replaced by one <redacted>: occurrences are found at every position,
// so where one overlaps another (of the same secret or of another), or where
// they touch, no character of any of them stays.
std::string scrubTexts(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace tolvane
