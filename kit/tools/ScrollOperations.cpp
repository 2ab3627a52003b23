/*
 * Answers both scroll calls with an unsupported error before looking at direction, distance or
 * engine, so no stroke is made.
 */
#include "tools/ScrollOperations.h"

#include "foundation/TolvaneError.h"

namespace tolvane::TolvaneTools {

void flickScroll(const std::string&, const nlohmann::json&, const std::shared_ptr<DeviceEngine>&) {
    throw TolvaneError("scroll isn't available in this build of Tolvane yet.", ToolErrorCode::unsupported, false);
}

int scrollStrokes(const std::string&, double, const nlohmann::json&, const std::shared_ptr<DeviceEngine>&, Size) {
    throw TolvaneError("scroll isn't available in this build of Tolvane yet.", ToolErrorCode::unsupported, false);
}

// None covers both no keyboard and one that can't be told, so callers can't take it as proof that
// the screen is free.
std::optional<double> keyboardTop(const std::shared_ptr<DeviceEngine>&, Size) { return std::nullopt; }

}  // namespace tolvane::TolvaneTools
