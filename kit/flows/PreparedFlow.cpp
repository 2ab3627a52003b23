#include "flows/PreparedFlow.h"

namespace tolvane {

// Out of line: the steps are complete only here.
bool PreparedFlow::operator==(const PreparedFlow&) const = default;
bool PreparedStep::RepeatSteps::operator==(const RepeatSteps&) const = default;
bool PreparedStep::Retry::operator==(const Retry&) const = default;

}  // namespace tolvane
