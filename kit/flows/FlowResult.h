#pragma once
// The records of a flow run.
#include <optional>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

struct FlowStepResult {
    enum class Status { passed, failed, skipped, failedOptional };
};

template <>
struct EnumTraits<FlowStepResult::Status> {
    using E = FlowStepResult::Status;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::passed, "passed"},
        {E::failed, "failed"},
        {E::skipped, "skipped"},
        {E::failedOptional, "failed_optional"},
    }}};
};

}  // namespace tolvane
