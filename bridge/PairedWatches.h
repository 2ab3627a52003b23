#pragma once
// The Apple Watches paired with an iPhone, as the iPhone's companion proxy
// service lists them: tb_paired_watches runs watches::list through
// blockingJson with an 8-second limit and answers {"watches": [...]} or
// {"error": text}.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::watches {

using quellink::Awaitable;

inline constexpr char clientLabel[] = "tolvane-watches";
inline constexpr char serviceName[] = "com.apple.companion_proxy";
inline constexpr std::chrono::milliseconds limit{8000};

// One entry per watch, in the registry's order: "udid", and "name",
// "product_type", "os_version" where the registry gave a non-empty text.
// Or a failure text.
Awaitable<std::variant<std::string, std::vector<nlohmann::json>>> list(DeviceIdentifier udid);

// The registry request's outcome judged: the UDIDs pass through; an answer
// without "PairedDevicesArray" means no watch (the empty list); any other
// failure is "companion registry: " followed by its diagnostic form.
std::variant<std::string, std::vector<std::string>> registry(
    std::variant<std::exception_ptr, std::vector<std::string>> outcome);

}  // namespace tolvane::bridge::watches
