#pragma once
// Property-list values and their two wire forms: the XML document and the
// binary "bplist00" form. Dictionaries keep their keys in insertion order,
// integers cover the whole range from -2^63 to 2^64 - 1, and UIDs (the object
// references of keyed archives) are a kind of their own.
//
// The readers take bytes from devices and daemons, so they trust nothing:
// every offset, size and reference is checked, nesting is bounded, binary
// objects reached twice (cycles, shared containers) are refused, and a value
// is never built much larger than the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/InsertionOrderedMap.h"
#include "foundation/Json.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

class PropertyList;

// A property list that cannot be read or written.
class PropertyListError : public TolvaneError {
public:
    explicit PropertyListError(std::string message) : TolvaneError(std::move(message)) {}

    // "The property list couldn't be read: <why>", and its twin for writing.
    [[noreturn]] static void readFailure(const std::string& why) {
        throw PropertyListError("The property list couldn't be read: " + why);
    }
    [[noreturn]] static void writeFailure(const std::string& why) {
        throw PropertyListError("The property list couldn't be written: " + why);
    }
};

// A whole number from -2^63 to 2^64 - 1. Each number has one form, so 5 made
// from a signed and 5 made from an unsigned type are equal.
class PlistInteger {
public:
    constexpr PlistInteger() = default;
    static constexpr PlistInteger fromSigned(std::int64_t v) {
        return PlistInteger(static_cast<std::uint64_t>(v), v < 0);
    }
    static constexpr PlistInteger fromUnsigned(std::uint64_t v) { return PlistInteger(v, false); }

    constexpr bool isNegative() const { return negative_; }
    // The value when it fits the type, else nothing.
    std::optional<std::int64_t> int64() const;
    std::optional<std::uint64_t> uint64() const;
    // The value's two's-complement bits (what a 64-bit field carries).
    constexpr std::uint64_t bits() const { return bits_; }
    std::string decimal() const;

    constexpr bool operator==(const PlistInteger&) const = default;

private:
    constexpr PlistInteger(std::uint64_t bits, bool negative) : bits_(bits), negative_(negative) {}
    std::uint64_t bits_ = 0;
    bool negative_ = false;
};

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds past them (0 ... 999,999,999).
struct PlistDate {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    // Seconds since 2001-01-01T00:00:00Z, the epoch of binary property lists.
    static constexpr std::int64_t referenceEpoch = 978'307'200;
    // Nearest nanosecond; fails for a number that is not finite or lies
    // beyond about 30,000 years either side.
    static PlistDate fromReferenceSeconds(double seconds);
    double referenceSeconds() const;
    // Within the range both forms carry; writers refuse other dates.
    bool representable() const;

    bool operator==(const PlistDate&) const = default;
};

// An object reference of a keyed archive.
struct PlistUid {
    std::uint64_t value = 0;
    bool operator==(const PlistUid&) const = default;
};

// Keys in the order they were first set; one value per key. A key set
// again replaces its value and keeps its place.
class PlistDictionary : public InsertionOrderedMap<PropertyList> {
public:
    PlistDictionary();
    PlistDictionary(std::initializer_list<Entry> entries);
    PlistDictionary(const PlistDictionary&);
    PlistDictionary(PlistDictionary&&) noexcept;
    PlistDictionary& operator=(const PlistDictionary&);
    PlistDictionary& operator=(PlistDictionary&&) noexcept;
    ~PlistDictionary();
};

class PropertyList {
public:
    enum class Kind { dictionary, array, string, data, date, integer, real, boolean, uid };
    enum class Format { xml, binary };

    using Dictionary = PlistDictionary;
    using Array = std::vector<PropertyList>;
    using Data = std::vector<std::uint8_t>;
    using Integer = PlistInteger;
    using Date = PlistDate;
    using Uid = PlistUid;

    // How deep containers may nest, in both readers and both writers: as
    // deep as JSON from outside may.
    static constexpr int maxDepth = maxNestingDepth;

    PropertyList() : value_(Dictionary()) {}
    PropertyList(Dictionary v) : value_(std::move(v)) {}
    PropertyList(Array v) : value_(std::move(v)) {}
    PropertyList(std::string v) : value_(std::move(v)) {}
    PropertyList(std::string_view v) : value_(std::string(v)) {}
    PropertyList(const char* v) : value_(std::string(v)) {}
    PropertyList(Data v) : value_(std::move(v)) {}
    PropertyList(Date v) : value_(v) {}
    PropertyList(Integer v) : value_(v) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    PropertyList(T v)
        : value_(std::is_signed_v<T> ? Integer::fromSigned(static_cast<std::int64_t>(v))
                                     : Integer::fromUnsigned(static_cast<std::uint64_t>(v))) {}
    PropertyList(double v) : value_(v) {}
    PropertyList(bool v) : value_(v) {}
    PropertyList(Uid v) : value_(v) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The value when it is of that kind, else null.
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }
    const Integer* integer() const { return std::get_if<Integer>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Uid* uid() const { return std::get_if<Uid>(&value_); }
    // An integer that fits a signed 64-bit number.
    std::optional<std::int64_t> int64() const;

    // Reals compare by value, except that NaN equals NaN.
    bool operator==(const PropertyList& other) const;

    // Reads either form, telling them apart by the binary header.
    static PropertyList read(std::span<const std::uint8_t> bytes, Format* format = nullptr);
    static PropertyList read(std::string_view bytes, Format* format = nullptr);
    static PropertyList readXml(std::span<const std::uint8_t> bytes, bool uniqueKeys = false);
    static PropertyList readBinary(std::span<const std::uint8_t> bytes, bool uniqueKeys = false);
    // Either form, refusing a dictionary that gives a key twice (the plain
    // readers keep the last value): for records where a repeated key means
    // the record is not what it claims.
    static PropertyList readUniqueKeys(std::span<const std::uint8_t> bytes);

    // The XML document: the standard declaration and document type, one tab
    // per nesting level. Fails for text that is not UTF-8 or holds characters
    // XML cannot carry.
    std::string xml() const;
    // The "bplist00" form. Fails for text that is not UTF-8.
    std::vector<std::uint8_t> binary() const;

private:
    std::variant<Dictionary, Array, std::string, Data, Date, Integer, double, bool, Uid> value_;
};

}  // namespace tolvane
