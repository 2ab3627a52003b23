#pragma once
// A screen position as fractions of the screen: (0, 0) is the top-left
// corner of the picture as shown, (1, 1) the bottom-right.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct NormalizedPoint {
    double x = 0;
    double y = 0;

    // Each coordinate clamped into 0 … 1.
    NormalizedPoint clamped() const;
    // The same place on a picture turned by `turns` quarter turns;
    // unturned(n) undoes turned(n).
    NormalizedPoint turned(std::int64_t turns) const;
    NormalizedPoint unturned(std::int64_t turns) const;

    bool operator==(const NormalizedPoint&) const = default;
    std::size_t hashValue() const;  // -0 hashes as 0, like it compares
};

// A movement delta (scroll or drag distance) turned back by the given quarter
// turns: the linear part of NormalizedPoint::unturned.
Vector unturned(Vector delta, std::int64_t turns);

// {"x": …, "y": …}
void to_json(nlohmann::json& j, const NormalizedPoint& p);
void from_json(const nlohmann::json& j, NormalizedPoint& p);

}  // namespace tolvane
