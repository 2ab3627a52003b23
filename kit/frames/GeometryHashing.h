#pragma once
// Hashing of the geometry values frames and render jobs hold: doubles by
// value, rectangles by their standardized form (as they compare).
#include <cstddef>
#include <functional>
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane::geometryHashing {

inline void hashDouble(std::size_t& seed, double value) {
    hashCombine(seed, std::hash<double>{}(value));
}

inline void hashPoint(std::size_t& seed, Point point) {
    hashDouble(seed, point.x);
    hashDouble(seed, point.y);
}

inline void hashSize(std::size_t& seed, Size size) {
    hashDouble(seed, size.width);
    hashDouble(seed, size.height);
}

inline void hashRect(std::size_t& seed, const Rect& rect) {
    const Rect r = rect.standardized();
    hashPoint(seed, r.origin);
    hashSize(seed, r.size);
}

inline void hashRect(std::size_t& seed, const std::optional<Rect>& rect) {
    hashCombine(seed, rect ? 1 : 0);
    if (rect) hashRect(seed, *rect);
}

}  // namespace tolvane::geometryHashing
