#pragma once
// The request frame: a session request's JSON text is read, its "op" looked
// up in the table of ops, and the op's handler run against the request's
// own link and service table. The answer is one value (and, for a
// screenshot, the image's bytes), or a StepFailure text that the session
// answers as {"error": text}.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::requests {

// An op's answer: the compact JSON text of its value and its payload.
struct Served {
    std::string json;
    std::vector<std::uint8_t> bytes;
};

// Serves one request text. Throws StepFailure: "bad request: …" for text
// that isn't JSON, "unknown request '<op>'" for an op that isn't in the
// table (the empty op when "op" is missing or not a string), and each
// handler's own failures.
quellink::Awaitable<Served> serve(std::string_view text, const session::Tunnel& connection);

// The request's "op", or the empty text when it is missing or not a string.
std::string opOf(const nlohmann::json& request);
// A required text member; throws StepFailure("missing '<name>'") when it is
// missing or not a string: the request's answer. File tasks have their own
// (FileLinks.h), which ends the task instead.
std::string requiredString(const nlohmann::json& request, const char* name);

}  // namespace tolvane::bridge::requests
