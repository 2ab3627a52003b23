// CONTRACT STUB: replaced by the real implementation.
#include <stdexcept>

#include "approvals/HandoffCenter.h"

namespace tolvane {

HandoffOutcome HandoffCenter::guide(HandoffGuide, const DeviceRecord&, double, const std::function<bool()>&) {
    throw std::logic_error("HandoffCenter::guide: contract stub");
}

bool HandoffCenter::autoDetected(const PromptDetector::Match&, const DeviceRecord&) {
    throw std::logic_error("HandoffCenter::autoDetected: contract stub");
}

}  // namespace tolvane
