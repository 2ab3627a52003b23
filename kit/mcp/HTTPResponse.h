#pragma once
// An HTTP response as the MCP transport answers it: accepted without
// content, success with or without content, an event stream, or an error
// whose body is a JSON-RPC error.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

enum class JSONRPCErrorCode : int;  // mcp/JSONRPC.h

struct HTTPResponse {
    enum class Kind { accepted, ok, data, eventStream, error };
    // The next chunk of an event stream; nothing once it has ended. Throws
    // when the stream fails. Called from one thread at a time; may block.
    using EventSource = std::function<std::optional<std::vector<std::uint8_t>>()>;

    Kind kind = Kind::ok;
    int statusCode = 200;  // the HTTP status of an error; 202 or 200 otherwise
    std::map<std::string, std::string> headers;
    std::optional<std::vector<std::uint8_t>> body;
    EventSource events;  // an event stream's chunks

    // 202, no content.
    static HTTPResponse accepted(std::map<std::string, std::string> headers = {});
    // 200, no content.
    static HTTPResponse ok(std::map<std::string, std::string> headers = {});
    // 200 with a body.
    static HTTPResponse data(std::vector<std::uint8_t> body, std::map<std::string, std::string> headers = {});
    // 200, the chunks of `events` as they come.
    static HTTPResponse eventStream(EventSource events, std::map<std::string, std::string> headers = {});
    // `statusCode` with a JSON-RPC error response as its JSON body: the code,
    // the message as given, the data when given, and a null id
    // (Content-Type "application/json").
    static HTTPResponse error(int statusCode, JSONRPCErrorCode code, const std::string& message,
                              std::map<std::string, std::string> headers = {});
    static HTTPResponse error(int statusCode, JSONRPCErrorCode code, const std::string& message,
                              std::map<std::string, std::string> headers, const nlohmann::json& data);
};

}  // namespace tolvane
