/*
 * Encodes the shared geometry, rounds coordinates to half points and hands a finished record to
 * its call as text.
 */
#include "clirecords/CLIRecords.h"

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "mcp/MCPCall.h"

namespace tolvane {

void to_json(nlohmann::json& j, const CLIPoint& point) { j = {{"x", point.x}, {"y", point.y}}; }

void to_json(nlohmann::json& j, const CLIRect& rect) {
    j = {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

void to_json(nlohmann::json& j, const CLISize& size) { j = {{"width", size.width}, {"height", size.height}}; }

// Doubling, rounding and halving: 10.3 goes to 20.6, 21 and then 10.5.
double toHalfPoint(double value) { return std::round(2 * value) / 2; }

CLIRect CLIRect::of(const Rect& frame) {
    const Rect f = frame.standardized();
    // The width is rounded itself, not taken from rounded edges: x 0.2 and width 10.2 give 0 and
    // 10, though the right edge at 10.4 would round to 10.5.
    return {toHalfPoint(f.minX()), toHalfPoint(f.minY()), toHalfPoint(f.width()), toHalfPoint(f.height())};
}

void storeRecord(const std::shared_ptr<MCPCall>& call, const nlohmann::json& record) {
    // Checked before encoding, so a call that wants no data doesn't pay for it.
    if (!call || !call->wantsData) return;
    std::string encoded;
    try {
        encoded = writeJson(record, JsonStyle{.sortedKeys = true, .pretty = false, .escapeSlashes = false});
    } catch (const std::exception&) {
        return;
    }
    call->structured.set(std::move(encoded));
}

}  // namespace tolvane
