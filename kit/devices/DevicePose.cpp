/*
 * Keeps the pose a device reports and writes the control events that change a simulator's pose.
 * Reports go through take(), which overwrites just the fields they carry; foldPosture() and
 * summary() then read the merged state, where a known hinge angle outranks the posture code. In
 * the other direction, PoseEvent passes its value to controlEvent(), which writes a three-entry
 * dictionary with BinaryProperties and hands back the bytes, or none if a part doesn't fit.
 */
#include "devices/DevicePose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

constexpr EnumTable<DeviceOrientation, std::string_view, 4> poseNames{{{
    {DeviceOrientation::portrait, "portrait"},
    {DeviceOrientation::landscapeLeft, "landscape-left"},
    {DeviceOrientation::landscapeRight, "landscape-right"},
    {DeviceOrientation::portraitUpsideDown, "pud"},
}}};

// Each angle must lie inside the band that foldPosture(double) gives the same posture, so that 130
// reads back as book.
constexpr EnumTable<FoldPosture, double, 3> hingeAngles{{{
    {FoldPosture::open, 180},
    {FoldPosture::book, 130},
    {FoldPosture::closed, 0},
}}};

double clampHinge(double angle) { return std::clamp(angle, 0.0, 180.0); }

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The whole part of a JSON number, saturated at the ends of the range.
std::int64_t integerValue(const nlohmann::json& number) {
    // Tested first because is_number_integer() is also true for unsigned numbers; one above the
    // signed maximum would otherwise turn negative.
    if (number.is_number_unsigned()) {
        auto v = number.get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(v, max));
    }
    if (number.is_number_integer()) return number.get<std::int64_t>();
    // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    double v = std::trunc(number.get<double>());
    if (std::isnan(v)) return 0;
    // The range is checked before the cast, since casting a double that doesn't fit is undefined.
    // The upper literal rounds to 2^63 as a double, so >= is needed to catch that value.
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// The kernel's binary property serialisation: a signature word, then one
// 32-bit header per object (type in the high byte, length in the low 24
// bits, the top bit on the last object of a collection) followed by its
// bytes padded to a multiple of four. Dictionary keys are symbols (with
// their NUL); a real number travels as its 64-bit IEEE pattern.
class BinaryProperties {
public:
    BinaryProperties() { word(signature); }

    // The length field holds the number of key and value pairs, not bytes, and the pairs must
    // follow as separate objects.
    bool dictionary(std::uint32_t count, bool last) { return object(dictionaryType, count, nullptr, 0, last); }
    // The NUL counts towards the length: "type" is 5 bytes long, with the header 0x08000005, and
    // is padded to 8. A key is never marked last, because its value follows.
    bool symbol(std::string_view key) {
        std::string withNul(key);
        withNul.push_back('\0');
        return object(symbolType, static_cast<std::uint32_t>(withNul.size()), withNul.data(), withNul.size(), false);
    }
    bool string(std::string_view value, bool last) {
        return object(stringType, static_cast<std::uint32_t>(value.size()), value.data(), value.size(), last);
    }
    // The length field is 64, in bits, while 8 bytes are appended; this is why object() takes
    // length and size apart. As the last object the header is 0x84000040.
    bool real(double value, bool last) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        std::uint8_t le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        return object(numberType, 64, le, sizeof le, last);
    }

    // Moves the buffer out, signature included, so it is the last call on a builder.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    static constexpr std::uint32_t signature = 0x000000D3;
    static constexpr std::uint32_t dictionaryType = 0x01000000;
    static constexpr std::uint32_t numberType = 0x04000000;
    static constexpr std::uint32_t symbolType = 0x08000000;
    static constexpr std::uint32_t stringType = 0x09000000;
    static constexpr std::uint32_t lengthMask = 0x00FFFFFF;
    static constexpr std::uint32_t endOfCollection = 0x80000000;

    bool object(std::uint32_t type, std::size_t length, const void* data, std::size_t size, bool last) {
        // A longer length would spill into the type byte; nothing has been written yet when this
        // fails.
        if (length > lengthMask) return false;
        word(type | static_cast<std::uint32_t>(length) | (last ? endOfCollection : 0));
        const auto* p = static_cast<const std::uint8_t*>(data);
        // Padding by the size of the whole buffer works because the signature and each earlier
        // object end on a multiple of four.
        bytes_.insert(bytes_.end(), p, p + size);
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return true;
    }
    // Low byte first whatever the host's byte order, so the signature goes out as D3 00 00 00.
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }

    std::vector<std::uint8_t> bytes_;
};

// {"source": source, "type": type, "value": <written by value>}
template <class WriteValue>
std::vector<std::uint8_t> controlEvent(std::string_view source, std::string_view type, WriteValue value) {
    BinaryProperties out;
    // The && chain stops at the first part that fails. `value` must write exactly one object and
    // mark it as last, as it closes the dictionary.
    bool ok = out.dictionary(3, false) && out.symbol("source") && out.string(source, false) && out.symbol("type") &&
              out.string(type, false) && out.symbol("value") && value(out);
    return ok ? out.take() : std::vector<std::uint8_t>{};
}

}  // namespace

double hingeAngle(FoldPosture posture) { return hingeAngles.raw(posture); }

FoldPosture foldPosture(double hingeAngle) {
    if (hingeAngle < 5) return FoldPosture::closed;
    if (hingeAngle > 175) return FoldPosture::open;
    return FoldPosture::book;
}

std::string_view poseName(DeviceOrientation orientation) { return poseNames.raw(orientation); }

std::optional<FoldPosture> DevicePose::foldPosture() const {
    // Qualified because the member function hides the free one of the same name.
    if (hingeAngle) return tolvane::foldPosture(*hingeAngle);
    if (!posture) return std::nullopt;
    switch (*posture) {
    case 1: return FoldPosture::closed;
    case 2: return FoldPosture::book;
    case 3: return FoldPosture::open;
    default: return std::nullopt;
    }
}

std::string DevicePose::summary() const {
    std::vector<std::string> parts;
    if (hingeAngle) {
        // std::round takes halves away from zero; adding 0.0 turns -0 into 0.
        parts.push_back(fmt::format("hinge {:.0f}°", std::round(*hingeAngle) + 0.0));
        // The posture comes from the unrounded angle: 4.6 is shown as "hinge 5°" but still counts
        // as closed.
        parts.push_back(asciiLowercased(title(tolvane::foldPosture(*hingeAngle))));
    } else if (auto posture = foldPosture()) {
        parts.push_back(asciiLowercased(title(*posture)));
    }
    if (standBy) parts.push_back("StandBy");
    // Orientation isn't part of the text, so a pose with nothing else known ends here too.
    if (parts.empty()) return "unknown pose";
    return fmt::format("{}", fmt::join(parts, ", "));
}

bool DevicePose::take(const nlohmann::json& report) {
    if (!report.is_object()) return false;
    // Compared at the end, so a report that repeats known values, or a hinge of 190 after 180,
    // returns false.
    const DevicePose before = *this;
    if (auto hinge = report.find("hinge"); hinge != report.end() && hinge->is_number()) {
        auto valid = report.find("valid");
        // Only an explicit false rejects the angle; a missing or non-boolean "valid" lets it
        // through.
        bool invalid = valid != report.end() && valid->is_boolean() && !valid->get<bool>();
        if (!invalid) hingeAngle = clampHinge(hinge->get<double>());
    }
    // Stored even when a hinge angle is known, but foldPosture() goes on answering from the angle.
    if (auto p = report.find("posture"); p != report.end() && p->is_number()) posture = integerValue(*p);
    if (auto o = report.find("orientation"); o != report.end() && o->is_number()) orientation = integerValue(*o);
    if (auto s = report.find("standby"); s != report.end() && s->is_boolean()) standBy = s->get<bool>();
    return *this != before;
}

std::vector<std::uint8_t> PoseEvent::hinge(double angle) {
    return controlEvent("hinge-slider-control", "range",
                        [angle](BinaryProperties& out) { return out.real(clampHinge(angle), true); });
}

std::vector<std::uint8_t> PoseEvent::orientation(std::string_view name) {
    return controlEvent("orientation-picker-control", "enum",
                        [name](BinaryProperties& out) { return out.string(name, true); });
}

}  // namespace tolvane
