#include "protocols/plist/PropertyList.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tolvane {

// --- PlistInteger

std::optional<std::int64_t> PlistInteger::int64() const {
    if (!negative_ && bits_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(bits_);
}

std::optional<std::uint64_t> PlistInteger::uint64() const {
    if (negative_) return std::nullopt;
    return bits_;
}

std::string PlistInteger::decimal() const {
    if (negative_) return std::to_string(static_cast<std::int64_t>(bits_));
    return std::to_string(bits_);
}

// --- PlistDate

namespace {
// About 31,700 years either side of the epoch: inside the calendar range and
// far inside what a 64-bit count of seconds holds.
constexpr double dateLimitSeconds = 1e12;
}  // namespace

PlistDate PlistDate::fromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > dateLimitSeconds)
        throw PropertyListError("The property list holds a date out of range");
    double whole = std::floor(seconds);
    auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    auto s = static_cast<std::int64_t>(whole) + referenceEpoch;
    if (nanos >= 1'000'000'000) {
        s += 1;
        nanos -= 1'000'000'000;
    }
    return PlistDate{s, static_cast<std::uint32_t>(nanos)};
}

bool PlistDate::representable() const {
    const auto limit = static_cast<std::int64_t>(dateLimitSeconds);
    return seconds >= referenceEpoch - limit && seconds <= referenceEpoch + limit && nanoseconds < 1'000'000'000;
}

double PlistDate::referenceSeconds() const {
    return static_cast<double>(seconds - referenceEpoch) + static_cast<double>(nanoseconds) / 1e9;
}

// --- PlistDictionary

PlistDictionary::PlistDictionary() = default;
PlistDictionary::PlistDictionary(const PlistDictionary&) = default;
PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(const PlistDictionary&) = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;
PlistDictionary::~PlistDictionary() = default;

PlistDictionary::PlistDictionary(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) set(key, value);
}

// --- PropertyList

std::optional<std::int64_t> PropertyList::int64() const {
    const Integer* i = integer();
    return i ? i->int64() : std::nullopt;
}

bool PropertyList::operator==(const PropertyList& other) const {
    if (value_.index() != other.value_.index()) return false;
    if (const double* a = real()) {
        const double b = *other.real();
        return *a == b || (std::isnan(*a) && std::isnan(b));
    }
    return value_ == other.value_;
}

PropertyList PropertyList::read(std::span<const std::uint8_t> bytes, Format* format) {
    static constexpr char magic[] = "bplist00";
    const bool binaryForm = bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 8) == 0;
    if (format) *format = binaryForm ? Format::binary : Format::xml;
    return binaryForm ? readBinary(bytes) : readXml(bytes);
}

PropertyList PropertyList::readUniqueKeys(std::span<const std::uint8_t> bytes) {
    const bool binaryForm = bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
    return binaryForm ? readBinary(bytes, true) : readXml(bytes, true);
}

PropertyList PropertyList::read(std::string_view bytes, Format* format) {
    return read(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), format);
}

}  // namespace tolvane
