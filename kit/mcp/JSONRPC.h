#pragma once
// JSON-RPC 2.0 messages as MCP exchanges them: requests, notifications,
// responses and error responses, read strictly from parsed JSON and written
// back as JSON.
//
//   auto message = JSONRPCMessage::decode(value);   // throws JSONRPCException
//   auto answer = JSONRPCMessage::response(message.id, result).json();
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

// The error codes JSON-RPC 2.0 reserves.
enum class JSONRPCErrorCode : int {
    parseError = -32700,
    invalidRequest = -32600,
    methodNotFound = -32601,
    invalidParams = -32602,
    internalError = -32603,
};

// The error member of an error response.
struct JSONRPCError {
    int code = 0;
    std::string message;
    std::optional<nlohmann::json> data;

    // The standard message of the code ("Invalid params"), followed by ": "
    // and the detail when one is given.
    static JSONRPCError make(JSONRPCErrorCode code, std::string_view detail = {});

    nlohmann::json json() const;
    bool operator==(const JSONRPCError&) const = default;
};

// A failure that is answered as a JSON-RPC error. `id` is the id the error
// response carries: the request's, or null when it could not be read.
class JSONRPCException : public std::exception {
public:
    explicit JSONRPCException(JSONRPCError error, nlohmann::json id = nullptr)
        : error_(std::move(error)), id_(std::move(id)) {}
    JSONRPCException(JSONRPCErrorCode code, std::string_view detail = {}, nlohmann::json id = nullptr)
        : JSONRPCException(JSONRPCError::make(code, detail), std::move(id)) {}

    const JSONRPCError& error() const { return error_; }
    const nlohmann::json& id() const { return id_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    JSONRPCError error_;
    nlohmann::json id_;
};

enum class JSONRPCMessageKind { request, notification, response, errorResponse };

struct JSONRPCMessage {
    JSONRPCMessageKind kind = JSONRPCMessageKind::notification;
    nlohmann::json id;        // a text or an integer; null for notifications (and unanswerable errors)
    std::string method;       // requests and notifications
    nlohmann::json params;    // an object or an array; null when absent
    nlohmann::json result;    // responses
    std::optional<JSONRPCError> error;  // error responses

    static JSONRPCMessage request(nlohmann::json id, std::string method, nlohmann::json params = nullptr);
    static JSONRPCMessage notification(std::string method, nlohmann::json params = nullptr);
    static JSONRPCMessage response(nlohmann::json id, nlohmann::json result);
    static JSONRPCMessage errorResponse(nlohmann::json id, JSONRPCError error);

    bool isRequest() const { return kind == JSONRPCMessageKind::request; }
    bool isNotification() const { return kind == JSONRPCMessageKind::notification; }

    // One message (never a batch). A value that is no valid message throws
    // JSONRPCException with "Invalid Request" and the message's id when that
    // id itself is valid, else null. MCP ids are texts or integers, never null.
    static JSONRPCMessage decode(const nlohmann::json& value);
    // The same, taking the parts out of a value nobody reads afterwards.
    static JSONRPCMessage decode(nlohmann::json&& value);
    nlohmann::json json() const&;
    // The same, taking the parts out of a message nobody reads afterwards.
    nlohmann::json json() &&;
};

// The most bytes one message may take, however it comes: the largest body
// the MCP server's HTTP endpoint reads, and the longest line the stdio
// transport reads.
inline constexpr std::size_t jsonrpcMessageLimit = 33'554'432;

// The most messages a batch may hold. A larger one is refused whole, with
// one "Invalid Request" answer, before any of it runs.
inline constexpr std::size_t jsonrpcBatchLimit = 100;

// Parses message text; text that is not JSON, or that nests deeper than
// maxNestingDepth (foundation/Json.h), throws JSONRPCException with
// "Parse error" and a null id.
nlohmann::json parseJSONRPC(std::string_view text);

// Compact text of an outgoing message. Texts that are not valid UTF-8 (tool
// output can hold anything) have their bad bytes replaced instead of failing.
std::string serializeJSONRPC(const nlohmann::json& message);

// Whether a message or batch holds at least one request, that is, whether
// the peer waits for an answer to it. A batch over jsonrpcBatchLimit counts
// as one: its refusal is the answer, and its messages are not looked at.
bool jsonrpcHasRequest(const nlohmann::json& body);

}  // namespace tolvane
