// CONTRACT STUB: replaced by the real implementation.
#include "tools/Shake.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

std::optional<std::string> shake(const DeviceRecord&, DeviceEngine&) { throw std::logic_error("shake"); }

}  // namespace tolvane::TolvaneTools
