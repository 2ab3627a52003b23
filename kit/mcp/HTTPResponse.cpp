#include "mcp/HTTPResponse.h"

#include "mcp/JSONRPC.h"


namespace tolvane {

HTTPResponse HTTPResponse::accepted(std::map<std::string, std::string> headers) {
    HTTPResponse r;
    r.kind = Kind::accepted;
    r.statusCode = 202;
    r.headers = std::move(headers);
    return r;
}

HTTPResponse HTTPResponse::ok(std::map<std::string, std::string> headers) {
    HTTPResponse r;
    r.headers = std::move(headers);
    return r;
}

HTTPResponse HTTPResponse::data(std::vector<std::uint8_t> body, std::map<std::string, std::string> headers) {
    HTTPResponse r;
    r.kind = Kind::data;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

HTTPResponse HTTPResponse::eventStream(EventSource events, std::map<std::string, std::string> headers) {
    HTTPResponse r;
    r.kind = Kind::eventStream;
    r.headers = std::move(headers);
    r.events = std::move(events);
    return r;
}

namespace {

HTTPResponse errorWith(int statusCode, JSONRPCErrorCode code, const std::string& message,
                       std::map<std::string, std::string> headers, std::optional<nlohmann::json> data) {
    const std::string text = serializeJSONRPC(
        JSONRPCMessage::errorResponse(nullptr, JSONRPCError{static_cast<int>(code), message, std::move(data)}).json());
    HTTPResponse r;
    r.kind = HTTPResponse::Kind::error;
    r.statusCode = statusCode;
    r.headers = std::move(headers);
    r.headers.emplace("Content-Type", "application/json");
    r.body = std::vector<std::uint8_t>(text.begin(), text.end());
    return r;
}

}  // namespace

HTTPResponse HTTPResponse::error(int statusCode, JSONRPCErrorCode code, const std::string& message,
                                 std::map<std::string, std::string> headers) {
    return errorWith(statusCode, code, message, std::move(headers), std::nullopt);
}

HTTPResponse HTTPResponse::error(int statusCode, JSONRPCErrorCode code, const std::string& message,
                                 std::map<std::string, std::string> headers, const nlohmann::json& data) {
    return errorWith(statusCode, code, message, std::move(headers), data);
}

}  // namespace tolvane
