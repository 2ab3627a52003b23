#include "foundation/NormalizedPoint.h"

#include <algorithm>

#include "foundation/JsonDecoding.h"
#include "foundation/QuarterTurns.h"

namespace tolvane {

namespace {

double clampUnit(double v) {
    if (v <= 0) return 0;
    if (v > 1) return 1;
    return v;
}

// Rotates (x, y) by k quarter turns (0 … 3) inside the unit square.
NormalizedPoint rotateUnit(double x, double y, std::int64_t k) {
    switch (k) {
    case 1: return {y, 1 - x};
    case 2: return {1 - x, 1 - y};
    case 3: return {1 - y, x};
    default: return {x, y};
    }
}

}  // namespace

NormalizedPoint NormalizedPoint::clamped() const {
    return {clampUnit(x), clampUnit(y)};
}

NormalizedPoint NormalizedPoint::turned(std::int64_t turns) const {
    // Negate in a form that cannot overflow for the most negative count.
    return rotateUnit(x, y, quarterTurnsModulo4(-quarterTurnsModulo4(turns)));
}

NormalizedPoint NormalizedPoint::unturned(std::int64_t turns) const {
    return rotateUnit(x, y, quarterTurnsModulo4(turns));
}

std::size_t NormalizedPoint::hashValue() const {
    return hashFields(x + 0.0, y + 0.0);
}

Vector unturned(Vector delta, std::int64_t turns) {
    switch (quarterTurnsModulo4(turns)) {
    case 1: return {delta.dy, -delta.dx};
    case 2: return {-delta.dx, -delta.dy};
    case 3: return {-delta.dy, delta.dx};
    default: return delta;
    }
}

void to_json(nlohmann::json& j, const NormalizedPoint& p) {
    j = nlohmann::json{{"x", p.x}, {"y", p.y}};
}

void from_json(const nlohmann::json& j, NormalizedPoint& p) {
    p.x = jsondecode::number(j, "x");
    p.y = jsondecode::number(j, "y");
}

}  // namespace tolvane
