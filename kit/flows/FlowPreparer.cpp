#include "flows/FlowPreparer.h"

namespace tolvane {

PreparedFlow FlowPreparer::prepare(const std::filesystem::path&) const { throw FlowProblems({}); }
PreparedFlow FlowPreparer::prepare(const Flow&) const { throw FlowProblems({}); }

}  // namespace tolvane
