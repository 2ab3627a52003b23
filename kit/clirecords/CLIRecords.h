#pragma once
// What the records the command-line tool reads share: points, rectangles and
// sizes in screen points, and how a record reaches the call that asked for
// it. A record is one compact JSON object with sorted keys and unescaped
// slashes; it is stored only for a call that wants data.
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"

namespace tolvane {

class MCPCall;

struct CLIPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CLIPoint&) const = default;
};

struct CLIRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // A frame, standardized, each number to the half point.
    static CLIRect of(const Rect& frame);
    bool operator==(const CLIRect&) const = default;
};

struct CLISize {
    double width = 0;
    double height = 0;
    bool operator==(const CLISize&) const = default;
};

void to_json(nlohmann::json& j, const CLIPoint& point);
void to_json(nlohmann::json& j, const CLIRect& rect);
void to_json(nlohmann::json& j, const CLISize& size);

// A coordinate or side to the nearest half point, halves away from zero.
double toHalfPoint(double value);

// Sets the key to the value when there is one; an absent value leaves the
// key out, as the records' optional fields are.
template <class Json, class T>
void putPresent(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Stores the record, encoded, in the call's structured slot when the call
// wants data; replaces what was there. A record that can't be encoded
// leaves the slot as it was. No call: nothing.
void storeRecord(const std::shared_ptr<MCPCall>& call, const nlohmann::json& record);

}  // namespace tolvane
