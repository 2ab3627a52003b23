#pragma once
// The runner of the bridge's one-shot calls (readiness probe, Developer
// Mode, Wi-Fi connections, paired watches): each call checks the UDID, runs
// its job to the end on the calling thread, on a runtime of its own, under
// a time limit, and hands the caller one compact JSON text.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

// A one-shot job: given the UDID, yields the call's JSON answer.
using JsonJob = std::function<quellink::Awaitable<nlohmann::json>(DeviceIdentifier udid)>;

// Runs `job` for the UDID under `limit` (counted from the moment the
// runtime exists) and returns its answer as NUL-terminated compact JSON,
// keys in byte order, for the caller to free with tb_string_free; never
// null. A null or non-UTF-8 UDID, or a runtime that can't be made, answers
// {"error":"invalid request"}; a job still running at the limit is dropped
// (its connections close) and the answer is {"error":"timed out"}. Must not
// be called on a thread that already drives one of the bridge's runtimes.
char* blockingJson(const char* udid, std::chrono::milliseconds limit, JsonJob job);

// A JSON value as the compact text a caller owns (tb_string_free), with
// every NUL byte replaced by a blank.
char* ownedJsonText(const nlohmann::json& value);

}  // namespace tolvane::bridge
