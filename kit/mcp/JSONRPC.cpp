#include "mcp/JSONRPC.h"

#include "foundation/ForwardLike.h"
#include "foundation/Json.h"

namespace tolvane {

namespace {

std::string_view standardMessage(JSONRPCErrorCode code) {
    switch (code) {
        case JSONRPCErrorCode::parseError: return "Parse error";
        case JSONRPCErrorCode::invalidRequest: return "Invalid Request";
        case JSONRPCErrorCode::methodNotFound: return "Method not found";
        case JSONRPCErrorCode::invalidParams: return "Invalid params";
        case JSONRPCErrorCode::internalError: return "Internal error";
    }
    return "Internal error";
}

bool isValidId(const nlohmann::json& id) { return id.is_string() || id.is_number_integer(); }

// Compared in place: a JSON value compared with a literal makes a value of
// the literal first, inside a comparison that may not throw, so an
// allocation failing there would end the program.
bool isText(const nlohmann::json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The id an error about this value answers to: its own when valid.
nlohmann::json answerableId(const nlohmann::json& value) {
    if (value.is_object()) {
        auto it = value.find("id");
        if (it != value.end() && isValidId(*it)) return *it;
    }
    return nullptr;
}

[[noreturn]] void invalid(const nlohmann::json& value, std::string_view detail) {
    throw JSONRPCException(JSONRPCErrorCode::invalidRequest, detail, answerableId(value));
}

JSONRPCError decodeError(const nlohmann::json& value, const nlohmann::json& error) {
    if (!error.is_object()) invalid(value, "error must be an object");
    auto code = error.find("code");
    auto message = error.find("message");
    if (code == error.end() || !code->is_number_integer()) invalid(value, "error.code must be an integer");
    if (message == error.end() || !message->is_string()) invalid(value, "error.message must be a string");
    JSONRPCError decoded{code->get<int>(), message->get<std::string>(), std::nullopt};
    if (auto data = error.find("data"); data != error.end()) decoded.data = *data;
    return decoded;
}

}  // namespace

JSONRPCError JSONRPCError::make(JSONRPCErrorCode code, std::string_view detail) {
    std::string message(standardMessage(code));
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return JSONRPCError{static_cast<int>(code), std::move(message), std::nullopt};
}

nlohmann::json JSONRPCError::json() const {
    nlohmann::json value = {{"code", code}, {"message", message}};
    if (data) value["data"] = *data;
    return value;
}

JSONRPCMessage JSONRPCMessage::notification(std::string method, nlohmann::json params) {
    JSONRPCMessage m;
    m.kind = JSONRPCMessageKind::notification;
    m.method = std::move(method);
    m.params = std::move(params);
    return m;
}

JSONRPCMessage JSONRPCMessage::request(nlohmann::json id, std::string method, nlohmann::json params) {
    auto m = notification(std::move(method), std::move(params));
    m.kind = JSONRPCMessageKind::request;
    m.id = std::move(id);
    return m;
}

JSONRPCMessage JSONRPCMessage::response(nlohmann::json id, nlohmann::json result) {
    JSONRPCMessage m;
    m.kind = JSONRPCMessageKind::response;
    m.id = std::move(id);
    m.result = std::move(result);
    return m;
}

JSONRPCMessage JSONRPCMessage::errorResponse(nlohmann::json id, JSONRPCError error) {
    JSONRPCMessage m;
    m.kind = JSONRPCMessageKind::errorResponse;
    m.id = std::move(id);
    m.error = std::move(error);
    return m;
}

namespace {

// Decodes a value that is a const reference (its parts copied) or one about
// to be dropped (its parts moved out).
template <class Value>
JSONRPCMessage decodeMessage(Value&& value) {
    auto take = [](auto& part) -> decltype(auto) { return forwardLike<Value>(part); };
    if (!value.is_object()) invalid(value, {});
    auto version = value.find("jsonrpc");
    if (version == value.end() || !isText(*version, "2.0")) invalid(value, "jsonrpc must be \"2.0\"");

    // An error response may carry a null id (its sender could not read the
    // id of what it answers); every other id is a text or an integer.
    auto id = value.find("id");
    bool hasId = id != value.end() && !id->is_null();
    bool nullId = id != value.end() && id->is_null();
    if (hasId && !isValidId(*id)) invalid(value, "id must be a string or an integer");

    if (auto method = value.find("method"); method != value.end()) {
        if (nullId) invalid(value, "id must be a string or an integer");
        if (!method->is_string()) invalid(value, "method must be a string");
        nlohmann::json params;
        if (auto p = value.find("params"); p != value.end()) {
            if (!p->is_object() && !p->is_array()) invalid(value, "params must be an object or an array");
            params = take(*p);
        }
        if (hasId)
            return JSONRPCMessage::request(take(*id), method->template get<std::string>(), std::move(params));
        return JSONRPCMessage::notification(method->template get<std::string>(), std::move(params));
    }

    auto result = value.find("result");
    auto error = value.find("error");
    bool hasResult = result != value.end();
    bool hasError = error != value.end();
    if (hasResult == hasError) invalid(value, "a message needs a method, a result or an error");
    if (hasResult) {
        if (!hasId) invalid(value, "a response needs an id");
        return JSONRPCMessage::response(take(*id), take(*result));
    }
    // Checked before the id is taken: a refusal names the id it answers.
    auto decoded = decodeError(value, *error);
    return JSONRPCMessage::errorResponse(hasId ? nlohmann::json(take(*id)) : nlohmann::json(), std::move(decoded));
}

// The message's text form, its parts copied or moved out alike.
template <class Message>
nlohmann::json encodeMessage(Message&& m) {
    auto take = [](auto& part) -> decltype(auto) { return forwardLike<Message>(part); };
    nlohmann::json value(nlohmann::json::value_t::object);
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    members.emplace("jsonrpc", "2.0");
    switch (m.kind) {
        case JSONRPCMessageKind::request:
            members.emplace("id", take(m.id));
            members.emplace("method", take(m.method));
            if (!m.params.is_null()) members.emplace("params", take(m.params));
            break;
        case JSONRPCMessageKind::notification:
            members.emplace("method", take(m.method));
            if (!m.params.is_null()) members.emplace("params", take(m.params));
            break;
        case JSONRPCMessageKind::response:
            members.emplace("id", take(m.id));
            members.emplace("result", take(m.result));
            break;
        case JSONRPCMessageKind::errorResponse:
            members.emplace("id", take(m.id));
            members.emplace("error",
                            m.error ? m.error->json() : JSONRPCError::make(JSONRPCErrorCode::internalError).json());
            break;
    }
    return value;
}

}  // namespace

JSONRPCMessage JSONRPCMessage::decode(const nlohmann::json& value) { return decodeMessage(value); }

JSONRPCMessage JSONRPCMessage::decode(nlohmann::json&& value) { return decodeMessage(std::move(value)); }

nlohmann::json JSONRPCMessage::json() const& { return encodeMessage(*this); }

nlohmann::json JSONRPCMessage::json() && { return encodeMessage(std::move(*this)); }

nlohmann::json parseJSONRPC(std::string_view text) {
    auto value = readJson(text);
    if (value.is_discarded()) throw JSONRPCException(JSONRPCErrorCode::parseError);
    return value;
}

std::string serializeJSONRPC(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool jsonrpcHasRequest(const nlohmann::json& body) {
    // What decoding would call a request, without copying the message.
    auto isRequest = [](const nlohmann::json& value) {
        if (!value.is_object()) return false;
        const auto version = value.find("jsonrpc");
        if (version == value.end() || !isText(*version, "2.0")) return false;
        const auto id = value.find("id");
        if (id == value.end() || id->is_null() || !isValidId(*id)) return false;
        const auto method = value.find("method");
        if (method == value.end() || !method->is_string()) return false;
        const auto params = value.find("params");
        return params == value.end() || params->is_object() || params->is_array();
    };
    if (!body.is_array()) return isRequest(body);
    if (body.size() > jsonrpcBatchLimit) return true;
    for (const auto& element : body)
        if (isRequest(element)) return true;
    return false;
}

}  // namespace tolvane
