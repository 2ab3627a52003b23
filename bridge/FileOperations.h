#pragma once
// The device-task operations by "op": one entry each in FileOperations.cpp.
// An operation gets the task, the links of the task's way (never empty)
// and the parsed request; it reads its own members, works on every link in
// turn (withLink) or on the first one, and answers a Reply or throws
// TaskFailure with its text.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::files {

using Operation = quellink::Awaitable<Reply> (*)(Task& task, const Links& links, const nlohmann::json& request);

struct OperationEntry {
    std::string_view op;
    Operation run;
};

// Every operation, by its exact name.
std::span<const OperationEntry> operations();

// Runs the operation the op names (exactly, letter case included);
// TaskFailure "unknown request '<op>'" for any other.
quellink::Awaitable<Reply> dispatch(const std::string& op, Task& task, const Links& links,
                                    const nlohmann::json& request);

// "app_icons": each app's icon from springboardservices, written as
// "<bundle id>.png" in "directory"; {"icons": {bundle id: path}}.
quellink::Awaitable<Reply> appIcons(Task& task, const Links& links, const nlohmann::json& request);

}  // namespace tolvane::bridge::files
