/*
 * Holds one message value in a variant and gives typed access to it. Readers return nothing for a
 * value of another type, and [] gives a null value for an absent key, so look-ups can be chained
 * without checks in between. A dictionary is a list of pairs searched from the front; set replaces
 * an existing key in place and adds new ones at the end, which keeps their order.
 */
#include "private/XpcValue.h"

#include <unistd.h>

#include <fmt/format.h>

namespace tolvane::priv {

// Takes over the descriptor: copies share one Owner, and the last to go closes it. A negative
// number makes no Owner.
SharedFd::SharedFd(int fd) {
    // Built in place: a temporary Owner would close the descriptor as it went.
    if (fd >= 0) fd_ = std::shared_ptr<Owner>(new Owner{fd});
}

SharedFd::Owner::~Owner() {
    if (fd >= 0) ::close(fd);
}

XpcValue XpcValue::dictionary(std::initializer_list<Entry> entries) {
    return dictionary(Dictionary(entries));
}

XpcValue XpcValue::dictionary(Dictionary entries) {
    // Starts as an empty dictionary, not null, so that no entries still give a dictionary. Going
    // through set means a repeated key keeps its first place and last value: a=1, b=2, a=3 becomes
    // a=3, b=2.
    XpcValue value(Storage(std::in_place_index<8>, Dictionary{}));
    for (auto& [key, item] : entries) value.set(std::move(key), std::move(item));
    return value;
}

namespace {
template <std::size_t I, typename Storage>
auto* alternative(const Storage& storage) {
    return std::get_if<I>(&storage);
}
}  // namespace

std::optional<bool> XpcValue::asBool() const {
    if (auto* v = alternative<1>(storage_)) return *v;
    return std::nullopt;
}
std::optional<std::int64_t> XpcValue::asInt64() const {
    if (auto* v = alternative<2>(storage_)) return *v;
    return std::nullopt;
}
// The type must match exactly: an int64 of 5 gives nothing here, so code that accepts both kinds
// has to ask for both.
std::optional<std::uint64_t> XpcValue::asUint64() const {
    if (auto* v = alternative<3>(storage_)) return *v;
    return std::nullopt;
}
std::optional<double> XpcValue::asDouble() const {
    if (auto* v = alternative<4>(storage_)) return *v;
    return std::nullopt;
}
// Accepts the numeric types and booleans. A double holds whole numbers exactly up to 2^53, so
// 9007199254740993 comes out as 9007199254740992.
std::optional<double> XpcValue::asNumber() const {
    switch (type()) {
    case Type::boolean: return *asBool() ? 1.0 : 0.0;
    case Type::int64: return static_cast<double>(*asInt64());
    case Type::uint64: return static_cast<double>(*asUint64());
    case Type::real: return *asDouble();
    default: return std::nullopt;
    }
}
std::optional<std::vector<double>> XpcValue::asNumbers(std::size_t count) const {
    const Array* array = asArray();
    // The length must be exact, and one member that isn't a number voids the whole result. [1,
    // true, 2.5] gives 1, 1, 2.5 for a count of 3 and nothing for 2.
    if (!array || array->size() != count) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(count);
    for (const auto& member : *array) {
        auto n = member.asNumber();
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}
const std::string* XpcValue::asString() const { return alternative<5>(storage_); }
const XpcValue::Data* XpcValue::asData() const { return alternative<6>(storage_); }
const XpcValue::Array* XpcValue::asArray() const { return alternative<7>(storage_); }
const XpcValue::Dictionary* XpcValue::asDictionary() const { return alternative<8>(storage_); }
const SharedFd* XpcValue::asFd() const { return alternative<9>(storage_); }

// The pointer leads into the dictionary's own storage, so a later set that adds a key can leave it
// dangling.
const XpcValue* XpcValue::find(std::string_view key) const {
    if (auto* entries = asDictionary()) {
        for (auto& entry : *entries)
            if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

const XpcValue& XpcValue::operator[](std::string_view key) const {
    // One null value shared by all misses and never destroyed, so a reference to it holds even
    // while the process exits.
    static const XpcValue* const none = new XpcValue();
    auto* found = find(key);
    return found ? *found : *none;
}

void XpcValue::set(std::string key, XpcValue value) {
    // A null value turns into a dictionary at the first set, while any other type is left
    // unchanged by the return below.
    if (isNull()) storage_ = Dictionary{};
    auto* entries = std::get_if<Dictionary>(&storage_);
    if (!entries) return;
    for (auto& entry : *entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries->emplace_back(std::move(key), std::move(value));
}

void XpcValue::append(XpcValue value) {
    // Null becomes an array here in the same way, and a value that is neither is left alone.
    if (isNull()) storage_ = Array{};
    if (auto* items = std::get_if<Array>(&storage_)) items->push_back(std::move(value));
}

std::string XpcValue::description() const {
    switch (type()) {
    case Type::null: return "null";
    case Type::boolean: return *asBool() ? "true" : "false";
    case Type::int64: return fmt::format("{}", *asInt64());
    // The u tells the two integer types apart: 5 is an int64 and 5u a uint64.
    case Type::uint64: return fmt::format("{}u", *asUint64());
    case Type::real: return fmt::format("{}", *asDouble());
    case Type::string: return fmt::format("\"{}\"", *asString());
    case Type::data: return fmt::format("<{} bytes>", asData()->size());
    case Type::fd: return fmt::format("<fd {}>", asFd()->get());
    case Type::array: {
        std::string out = "[";
        // out is longer than its opening bracket once an item is written, so the separator comes
        // before each item but the first, as in [1, 2u]. Nested values describe themselves by
        // recursion.
        for (auto& item : *asArray()) out += (out.size() > 1 ? ", " : "") + item.description();
        return out + "]";
    }
    case Type::dictionary: {
        std::string out = "{";
        for (auto& [key, item] : *asDictionary())
            out += (out.size() > 1 ? ", \"" : "\"") + key + "\": " + item.description();
        return out + "}";
    }
    }
    // Each case above returns, so this is reached only for a type outside them.
    return "?";
}

}  // namespace tolvane::priv
