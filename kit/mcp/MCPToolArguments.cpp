// The argument work of MCPTool: checking and normalising a call's arguments,
// and hiding secret ones from everything people read.
#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/ArgumentValidation.h"
#include "mcp/MCPInnerCall.h"
#include "mcp/MCPTool.h"

namespace tolvane {

nlohmann::json MCPTool::resolveArguments(nlohmann::json arguments) const {
    nlohmann::json resolved = arguments.is_null() ? nlohmann::json::object() : std::move(arguments);
    // A tool that runs other tools takes no device of its own: the agent
    // hears where the device goes instead.
    if (innerCalls_ && !acceptsDeviceSelector_ && resolved.is_object())
        for (const char* selector : {"device", "target"})
            if (resolved.contains(selector))
                throw TolvaneError("Unknown argument: " + std::string(selector) + ". " + name_ +
                                   " takes no device of its own: each command names its device in its own "
                                   "arguments, e.g. {\"tool\": \"tap\", \"arguments\": {\"device\": \"iPhone 17\", "
                                   "\"ref\": \"e12\"}}.");
    validateArgument(resolved, *wireSchema_, "");
    if (!acceptsDeviceSelector_) return resolved;

    if (auto device = resolved.find("device");
        device != resolved.end() && device->is_string() && device->get_ref<const std::string&>().empty()) {
        resolved.erase(device);
    }
    if (auto target = resolved.find("target"); target != resolved.end()) {
        nlohmann::json value = std::move(*target);
        resolved.erase(target);
        if (auto device = resolved.find("device"); device != resolved.end()) {
            if (*device != value) {
                throw TolvaneError("device and target disagree. Supply just one device name or UDID.");
            }
        } else {
            resolved["device"] = std::move(value);
        }
    }
    if (requiresDevice_ && !resolved.contains("device")) {
        throw TolvaneError("Missing required argument: device or target");
    }
    return resolved;
}

namespace {

// Whether the value counts as given: not null, not an empty text, list or
// object.
bool holdsValue(const nlohmann::json& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_structured()) return !value.empty();
    return true;
}

void collectTexts(const nlohmann::json& value, std::vector<std::string>& texts) {
    if (value.is_string()) {
        if (!value.get_ref<const std::string&>().empty()) texts.push_back(value.get<std::string>());
    } else if (value.is_structured()) {
        for (const auto& item : value) collectTexts(item, texts);
    }
}

}  // namespace

bool MCPTool::hasSecretValue(const nlohmann::json& arguments) const {
    if (!arguments.is_object()) return false;
    if (innerCalls_) {
        const auto calls = innerCalls_(arguments);
        return std::any_of(calls.begin(), calls.end(), [](const InnerCall& call) {
            return call.tool ? call.tool->hasSecretValue(call.arguments) : holdsValue(call.arguments);
        });
    }
    return std::any_of(secretArguments_.begin(), secretArguments_.end(), [&](const std::string& key) {
        const auto value = arguments.find(key);
        return value != arguments.end() && holdsValue(*value);
    });
}

bool MCPTool::mayAnswerPrivately(const nlohmann::json& arguments) const {
    if (privateResult_) return true;
    if (!innerCalls_ || !arguments.is_object()) return false;
    const auto calls = innerCalls_(arguments);
    return std::any_of(calls.begin(), calls.end(), [](const InnerCall& call) {
        return !call.tool || call.tool->mayAnswerPrivately(call.arguments);
    });
}

std::vector<std::string> MCPTool::secretTexts(const nlohmann::json& arguments) const {
    std::vector<std::string> texts;
    if (!arguments.is_object()) return texts;
    if (innerCalls_) {
        for (const auto& call : innerCalls_(arguments)) {
            if (!call.tool) {
                collectTexts(call.arguments, texts);
                continue;
            }
            auto inner = call.tool->secretTexts(call.arguments);
            texts.insert(texts.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        }
        return texts;
    }
    for (const auto& key : secretArguments_)
        if (const auto value = arguments.find(key); value != arguments.end()) collectTexts(*value, texts);
    return texts;
}

nlohmann::json MCPTool::redactedArguments(const nlohmann::json& arguments) const {
    if (!arguments.is_object()) return arguments;
    // Made member by member, so that a secret value (a pasted text may be
    // megabytes long) is never copied only to be replaced.
    nlohmann::json redacted = nlohmann::json::object();
    for (const auto& [key, value] : arguments.items()) {
        if (!secretArguments_.contains(key)) {
            redacted[key] = value;
        } else if (value.is_string()) {
            redacted[key] = "<" + std::to_string(text::graphemeCount(value.get_ref<const std::string&>())) +
                            " characters>";
        } else if (value.is_array()) {
            const auto count = value.size();
            redacted[key] = "<" + std::to_string(count) + (count == 1 ? " item>" : " items>");
        } else {
            redacted[key] = "<redacted>";
        }
    }
    return redacted;
}

const nlohmann::json& MCPTool::redactedArguments(const nlohmann::json& arguments, nlohmann::json& scratch) const {
    const bool hidesAny =
        arguments.is_object() && std::any_of(secretArguments_.begin(), secretArguments_.end(),
                                             [&](const std::string& key) { return arguments.contains(key); });
    if (!hidesAny) return arguments;
    scratch = redactedArguments(arguments);
    return scratch;
}

std::string MCPTool::scrubSecrets(std::string text, const nlohmann::json& arguments) const {
    if (!arguments.is_object()) return text;
    std::vector<std::string> secrets;
    for (const auto& key : secretArguments_) {
        auto value = arguments.find(key);
        if (value != arguments.end() && value->is_string()) secrets.push_back(value->get<std::string>());
    }
    return scrubTexts(text, secrets);
}

std::string scrubTexts(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<bool> covered(text.size(), false);
    bool any = false;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // From the next byte, not past the occurrence: the next one may
        // overlap it.
        for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                      covered.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
            any = true;
        }
    }
    if (!any) return std::string(text);
    static constexpr std::string_view placeholder = "<redacted>";
    std::string scrubbed;
    for (std::size_t at = 0; at < text.size();) {
        if (!covered[at]) {
            scrubbed += text[at++];
            continue;
        }
        scrubbed += placeholder;
        while (at < text.size() && covered[at]) ++at;
    }
    return scrubbed;
}

}  // namespace tolvane
