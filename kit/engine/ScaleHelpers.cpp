#include "engine/ScaleHelpers.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

std::optional<Size> sizeValue(const nlohmann::json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<double> numbers;
    auto keep = [&](const nlohmann::json& element) {
        if (element.is_number()) numbers.push_back(element.get<double>());
    };
    for (const auto& element : *value) {
        if (element.is_array())
            for (const auto& inner : element) keep(inner);
        else
            keep(element);
    }
    if (numbers.size() == 4) return Size{numbers[2], numbers[3]};
    if (numbers.size() == 2) return Size{numbers[0], numbers[1]};
    return std::nullopt;
}

}  // namespace tolvane
