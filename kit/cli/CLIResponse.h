#pragma once
// The app's answer to one request of the command-line tool, as its response
// file holds it, with the records nested in it. Texts that are JSON
// themselves (tool data, input schemas) travel as JSON strings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIHost.h"
#include "flows/FlowRecordedCall.h"

namespace tolvane {

// The app that answered.
struct CLIAppInfo {
    std::string version;
    std::string build;
    std::int32_t pid = 0;
    std::string path;
    std::optional<bool> headless;

    bool operator==(const CLIAppInfo&) const = default;
};

// One tool call's result for the command line.
struct CLIToolResult {
    struct Device {
        std::string name;
        std::string udid;

        bool operator==(const Device&) const = default;
    };

    std::string text;
    bool isError = false;
    std::optional<Device> device;
    std::optional<std::string> data;  // structured result, as JSON text
    std::optional<std::vector<std::string>> images;  // paths of saved images
    std::optional<std::string> errorCode;            // a ToolErrorCode's raw value
    std::optional<bool> inputSent;

    bool operator==(const CLIToolResult&) const = default;
};

struct CLIToolInfo {
    std::string name;
    std::string description;
    std::string inputSchema;  // JSON text

    bool operator==(const CLIToolInfo&) const = default;
};

struct CLIResponse {
    std::string id;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<CLIAppInfo> app;
    std::optional<CLIToolResult> result;
    std::optional<std::vector<CLIToolInfo>> tools;
    std::optional<CLIMCPStatus> mcp;
    std::optional<std::vector<FlowRecordedCall>> calls;

    bool operator==(const CLIResponse&) const = default;

    // ok false with the message; nothing else.
    static CLIResponse failure(std::string id, std::string message);
};

// Required fields must be there with their JSON types; absent optional
// fields are left out; unknown keys are ignored; null reads as absent.
void to_json(nlohmann::json& j, const CLIAppInfo& info);
void from_json(const nlohmann::json& j, CLIAppInfo& info);
void to_json(nlohmann::json& j, const CLIToolResult::Device& device);
void from_json(const nlohmann::json& j, CLIToolResult::Device& device);
void to_json(nlohmann::json& j, const CLIToolResult& result);
void from_json(const nlohmann::json& j, CLIToolResult& result);
void to_json(nlohmann::json& j, const CLIToolInfo& info);
void from_json(const nlohmann::json& j, CLIToolInfo& info);
void to_json(nlohmann::json& j, const CLIMCPStatus& status);
void from_json(const nlohmann::json& j, CLIMCPStatus& status);
void to_json(nlohmann::json& j, const CLIResponse& response);
void from_json(const nlohmann::json& j, CLIResponse& response);

}  // namespace tolvane
