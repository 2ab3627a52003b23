/*
 * Converts the app's answer, and the records nested in it, to JSON and back. CLIResponse is the
 * outer record: its conversions reach the inner ones through put, optionalValue and
 * optionalRecords, which pick the to_json or from_json of the field's type. Each from_json here
 * fills a local value and assigns it at the end, so an error in a nested record fails the whole
 * response and leaves the target unchanged. A key has to be spelled alike in both directions.
 */
#include "cli/CLIResponse.h"

#include "cli/CLIJsonFields.h"

namespace tolvane {

// The remaining optional fields stay absent, so the file written from this holds just id, ok and
// error. The id has to be that of the request, since the sender treats an answer to another
// request as unreadable.
CLIResponse CLIResponse::failure(std::string id, std::string message) {
    CLIResponse response;
    response.id = std::move(id);
    response.ok = false;
    response.error = std::move(message);
    return response;
}

void to_json(nlohmann::json& j, const CLIAppInfo& info) {
    j = nlohmann::json::object();
    j["version"] = info.version;
    j["build"] = info.build;
    j["pid"] = info.pid;
    j["path"] = info.path;
    clifields::put(j, "headless", info.headless);
}

// The pid must be a JSON integer within 32 signed bits: true, 1.5 and 3000000000 all fail. A
// missing headless stays absent and isn't turned into false, so a reader can tell "not said" from
// "no".
void from_json(const nlohmann::json& j, CLIAppInfo& info) {
    CLIAppInfo out;
    out.version = clifields::string(j, "version");
    out.build = clifields::string(j, "build");
    out.pid = clifields::int32(j, "pid");
    out.path = clifields::string(j, "path");
    out.headless = clifields::optionalFlag(j, "headless");
    info = std::move(out);
}

void to_json(nlohmann::json& j, const CLIToolResult::Device& device) {
    j = nlohmann::json::object();
    j["name"] = device.name;
    j["udid"] = device.udid;
}

// Both keys are required: a device with a name but no udid fails the tool result around it, while
// a result with no device at all still reads.
void from_json(const nlohmann::json& j, CLIToolResult::Device& device) {
    CLIToolResult::Device out;
    out.name = clifields::string(j, "name");
    out.udid = clifields::string(j, "udid");
    device = std::move(out);
}

void to_json(nlohmann::json& j, const CLIToolResult& result) {
    j = nlohmann::json::object();
    j["text"] = result.text;
    j["isError"] = result.isError;
    clifields::put(j, "device", result.device);
    // Goes out as a string even when it holds JSON: {"a":1} is written as escaped text, not as a
    // nested object, so whoever wants the values has to parse that text again.
    clifields::put(j, "data", result.data);
    clifields::put(j, "images", result.images);
    clifields::put(j, "errorCode", result.errorCode);
    // Has three states for the reader: true, false, and no key when nothing was set.
    clifields::put(j, "inputSent", result.inputSent);
}

namespace {

// A list of texts, each element a string.
std::optional<std::vector<std::string>> optionalTexts(const nlohmann::json& j, const char* key) {
    // The comparison with j.end() below relies on object giving back j itself; an iterator into a
    // copy could not be compared with it.
    auto it = clifields::object(j).find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) clifields::fail(*it, std::string("'") + key + "' must be an array");
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) clifields::fail(element, std::string("'") + key + "' must hold strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

// A list of records, each read with its own from_json.
template <class T>
std::optional<std::vector<T>> optionalRecords(const nlohmann::json& j, const char* key) {
    // Null or a missing key gives no list, while [] gives an empty one, so "no tools" and "tools
    // not given" stay apart.
    auto it = clifields::object(j).find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) clifields::fail(*it, std::string("'") + key + "' must be an array");
    std::vector<T> out;
    out.reserve(it->size());
    // An element its from_json rejects ends the read with that error; no shortened list comes
    // back. The order of the array is kept.
    for (const auto& element : *it) out.push_back(element.template get<T>());
    return out;
}

}  // namespace

void from_json(const nlohmann::json& j, CLIToolResult& result) {
    CLIToolResult out;
    out.text = clifields::string(j, "text");
    out.isError = clifields::flag(j, "isError");
    out.device = clifields::optionalValue<CLIToolResult::Device>(j, "device");
    out.data = clifields::optionalString(j, "data");
    out.images = optionalTexts(j, "images");
    out.errorCode = clifields::optionalString(j, "errorCode");
    out.inputSent = clifields::optionalFlag(j, "inputSent");
    result = std::move(out);
}

void to_json(nlohmann::json& j, const CLIToolInfo& info) {
    j = nlohmann::json::object();
    j["name"] = info.name;
    j["description"] = info.description;
    j["inputSchema"] = info.inputSchema;
}

void from_json(const nlohmann::json& j, CLIToolInfo& info) {
    CLIToolInfo out;
    out.name = clifields::string(j, "name");
    out.description = clifields::string(j, "description");
    out.inputSchema = clifields::string(j, "inputSchema");
    info = std::move(out);
}

void to_json(nlohmann::json& j, const CLIMCPStatus& status) {
    j = nlohmann::json::object();
    j["enabled"] = status.enabled;
    j["running"] = status.running;
    j["port"] = status.port;
    j["url"] = status.url;
    clifields::put(j, "error", status.error);
}

// A stopped server's status needs its port and url too: with running false, port 0 is accepted but
// a missing port fails. Only error may be left out.
void from_json(const nlohmann::json& j, CLIMCPStatus& status) {
    CLIMCPStatus out;
    out.enabled = clifields::flag(j, "enabled");
    out.running = clifields::flag(j, "running");
    out.port = clifields::int32(j, "port");
    out.url = clifields::string(j, "url");
    out.error = clifields::optionalString(j, "error");
    status = std::move(out);
}

// Nothing here ties ok to the other fields: whatever the response holds is written, and an unset
// part leaves no key behind.
void to_json(nlohmann::json& j, const CLIResponse& response) {
    j = nlohmann::json::object();
    j["id"] = response.id;
    j["ok"] = response.ok;
    clifields::put(j, "error", response.error);
    clifields::put(j, "app", response.app);
    clifields::put(j, "result", response.result);
    clifields::put(j, "tools", response.tools);
    clifields::put(j, "mcp", response.mcp);
    clifields::put(j, "calls", response.calls);
}

void from_json(const nlohmann::json& j, CLIResponse& response) {
    CLIResponse out;
    out.id = clifields::string(j, "id");
    out.ok = clifields::flag(j, "ok");
    out.error = clifields::optionalString(j, "error");
    out.app = clifields::optionalValue<CLIAppInfo>(j, "app");
    out.result = clifields::optionalValue<CLIToolResult>(j, "result");
    out.tools = optionalRecords<CLIToolInfo>(j, "tools");
    out.mcp = clifields::optionalValue<CLIMCPStatus>(j, "mcp");
    out.calls = optionalRecords<FlowRecordedCall>(j, "calls");
    response = std::move(out);
}

}  // namespace tolvane
