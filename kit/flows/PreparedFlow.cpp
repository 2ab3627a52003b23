#include "flows/PreparedFlow.h"

namespace tolvane {

// Written out rather than defaulted: the steps hold flows that hold steps,
// and some compilers recurse without end deriving defaulted comparisons of
// such a cycle.
bool PreparedFlow::operator==(const PreparedFlow& other) const {
    return name == other.name && path == other.path && device == other.device && steps == other.steps && secrets == other.secrets;
}

bool PreparedStep::RepeatSteps::operator==(const RepeatSteps& other) const { return times == other.times && steps == other.steps; }

bool PreparedStep::Retry::operator==(const Retry& other) const { return attempts == other.attempts && steps == other.steps; }

bool PreparedStep::Flow::operator==(const Flow& other) const { return flow == other.flow; }

bool PreparedStep::operator==(const PreparedStep& other) const {
    return number == other.number && title == other.title && kind == other.kind && action == other.action &&
           timeout == other.timeout && retries == other.retries && optional == other.optional && place == other.place;
}

}  // namespace tolvane
