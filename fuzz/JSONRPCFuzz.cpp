// JSON-RPC message text as a client sends it: parsed, each message (or each
// member of a batch) decoded, and what decodes written back and decoded again
// to the very same message; the compact text of any parsed value reads back
// as that value.
#include "fuzz/FuzzSupport.h"
#include "mcp/JSONRPC.h"

namespace {

using namespace tolvane;

bool same(const JSONRPCMessage& a, const JSONRPCMessage& b) {
    return a.kind == b.kind && a.id == b.id && a.method == b.method && a.params == b.params &&
           a.result == b.result && a.error == b.error;
}

void decodeOne(const nlohmann::json& value) {
    JSONRPCMessage message;
    try {
        message = JSONRPCMessage::decode(value);
    } catch (const JSONRPCException& refused) {
        const auto& id = refused.id();
        fuzz::check(id.is_null() || id.is_string() || id.is_number_integer(),
                    "a refusal answers a valid id or null");
        return;
    }
    fuzz::check(same(JSONRPCMessage::decode(message.json()), message),
                "a decoded message writes back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json value;
    try {
        value = parseJSONRPC(fuzz::text(data, size));
    } catch (const JSONRPCException& refused) {
        fuzz::check(
            refused.error().code == static_cast<int>(JSONRPCErrorCode::parseError) && refused.id().is_null(),
            "text that is not JSON is a parse error without an id");
        return 0;
    }
    fuzz::check(parseJSONRPC(serializeJSONRPC(value)) == value, "the compact text reads back as the value");
    jsonrpcHasRequest(value);
    if (value.is_array())
        for (const auto& member : value) decodeOne(member);
    else
        decodeOne(value);
    return 0;
}
