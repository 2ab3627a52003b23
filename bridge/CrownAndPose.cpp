#include "CrownAndPose.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "RequestFrame.h"
#include "StepFailure.h"

namespace tolvane::bridge {

namespace crown {

bool isRequest(const nlohmann::json& request) {
    return requests::opOf(request) == "crown";
}

std::vector<Command> events(const nlohmann::json& request) {
    const auto found = request.is_object() ? request.find("delta") : request.end();
    std::optional<double> delta;
    if (found != request.end() && found->is_number()) delta = found->get<double>();
    if (!delta || !std::isfinite(*delta) || *delta == 0 || std::fabs(*delta) > 10000)
        throw StepFailure("crown needs a delta: a non-zero number up to 10000");
    char axis = 'y';
    if (auto named = request.find("axis"); named != request.end()) {
        if (!named->is_string() || named->get<std::string>().size() != 1)
            throw StepFailure("axis is x, y or z");
        axis = named->get<std::string>()[0];
        if (axis != 'x' && axis != 'y' && axis != 'z') throw StepFailure("axis is x, y or z");
    }
    command::Scroll turn{0, 0, 0, 2};
    if (axis == 'x') turn.x = *delta;
    if (axis == 'y') turn.y = *delta;
    if (axis == 'z') turn.z = *delta;
    return {command::Scroll{0, 0, 0, 1}, turn, command::Scroll{0, 0, 0, 4}};
}

}  // namespace crown

namespace pose {

namespace {

constexpr std::uint32_t serializationSignature = 0x000000D3;
constexpr std::uint32_t dictionaryOfThree = 0x81000003;
constexpr std::uint32_t keyWord = 0x08000000;
constexpr std::uint32_t textWord = 0x09000000;
constexpr std::uint32_t doubleWord = 0x0400003F;
constexpr std::uint32_t lastObject = 0x80000000;

void putWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

void putPadded(std::vector<std::uint8_t>& out, std::string_view bytes, bool terminated) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (terminated) out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
}

void putKey(std::vector<std::uint8_t>& out, std::string_view key) {
    putWord(out, keyWord | static_cast<std::uint32_t>(key.size() + 1));
    putPadded(out, key, true);
}

void putText(std::vector<std::uint8_t>& out, std::string_view text, bool last) {
    putWord(out, textWord | (last ? lastObject : 0) | static_cast<std::uint32_t>(text.size()));
    putPadded(out, text, false);
}

std::string orientationRefusal() {
    std::string text = "orientation is one of ";
    for (std::size_t i = 0; i < orientationNames.size(); ++i) {
        if (i) text += ", ";
        text += orientationNames[i];
    }
    return text;
}

}  // namespace

bool isRequest(const nlohmann::json& request) {
    return requests::opOf(request) == "set_pose";
}

bool wakes(const nlohmann::json& request) {
    const auto found = request.is_object() ? request.find("wake") : request.end();
    return found != request.end() && found->is_boolean() && found->get<bool>();
}

std::vector<std::uint8_t> event(std::string_view source, std::string_view type,
                                const std::variant<double, std::string_view>& value) {
    std::vector<std::uint8_t> out;
    putWord(out, serializationSignature);
    putWord(out, dictionaryOfThree);
    putKey(out, "type");
    putText(out, type, false);
    putKey(out, "value");
    if (const double* number = std::get_if<double>(&value)) {
        putWord(out, doubleWord);
        std::uint64_t bits = 0;
        std::memcpy(&bits, number, sizeof bits);
        putWord(out, static_cast<std::uint32_t>(bits));
        putWord(out, static_cast<std::uint32_t>(bits >> 32));
    } else {
        putText(out, std::get<std::string_view>(value), false);
    }
    putKey(out, "source");
    putText(out, source, true);
    return out;
}

std::vector<std::vector<std::uint8_t>> events(const nlohmann::json& request) {
    std::vector<std::vector<std::uint8_t>> out;
    if (!request.is_object()) throw StepFailure("set_pose needs a hinge angle or an orientation");
    if (auto hinge = request.find("hinge"); hinge != request.end()) {
        if (!hinge->is_number() || !(hinge->get<double>() >= 0 && hinge->get<double>() <= 180))
            throw StepFailure("hinge is an angle from 0 to 180");
        out.push_back(event("hinge-slider-control", "range", hinge->get<double>()));
    }
    if (auto orientation = request.find("orientation"); orientation != request.end()) {
        const std::string* name = orientation->get_ptr<const std::string*>();
        auto known = name ? std::find(orientationNames.begin(), orientationNames.end(), *name)
                          : orientationNames.end();
        if (known == orientationNames.end()) throw StepFailure(orientationRefusal());
        out.push_back(event("orientation-picker-control", "enum", *known));
    }
    if (out.empty()) throw StepFailure("set_pose needs a hinge angle or an orientation");
    return out;
}

}  // namespace pose

}  // namespace tolvane::bridge
