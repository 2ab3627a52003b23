#pragma once
// A typed message value as the simulator's service connections carry it:
// null, bool, signed and unsigned 64-bit integers, doubles, strings, bytes,
// arrays, dictionaries (keys unique, in the order they were added) and file
// descriptors (passed alongside a message over a local socket).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::priv {

// An open file descriptor shared by the values that carry it; closed when
// the last of them goes.
class SharedFd {
public:
    SharedFd() = default;
    explicit SharedFd(int fd);  // takes ownership; -1 makes an empty one
    int get() const { return fd_ ? fd_->fd : -1; }
    bool valid() const { return get() >= 0; }
    bool operator==(const SharedFd& other) const { return fd_ == other.fd_; }

private:
    struct Owner {
        int fd;
        ~Owner();
    };
    std::shared_ptr<Owner> fd_;
};

class XpcValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<XpcValue>;
    using Entry = std::pair<std::string, XpcValue>;
    using Dictionary = std::vector<Entry>;
    enum class Type { null, boolean, int64, uint64, real, string, data, array, dictionary, fd };

    XpcValue() = default;
    static XpcValue boolean(bool v) { return XpcValue(Storage(std::in_place_index<1>, v)); }
    static XpcValue int64(std::int64_t v) { return XpcValue(Storage(std::in_place_index<2>, v)); }
    static XpcValue uint64(std::uint64_t v) { return XpcValue(Storage(std::in_place_index<3>, v)); }
    static XpcValue real(double v) { return XpcValue(Storage(std::in_place_index<4>, v)); }
    static XpcValue string(std::string v) { return XpcValue(Storage(std::in_place_index<5>, std::move(v))); }
    static XpcValue data(Data v) { return XpcValue(Storage(std::in_place_index<6>, std::move(v))); }
    static XpcValue array(Array v = {}) { return XpcValue(Storage(std::in_place_index<7>, std::move(v))); }
    // Later duplicates of a key replace the earlier value in its place.
    static XpcValue dictionary(std::initializer_list<Entry> entries = {});
    static XpcValue dictionary(Dictionary entries);
    static XpcValue fd(SharedFd v) { return XpcValue(Storage(std::in_place_index<9>, std::move(v))); }

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::null; }

    // Each accessor gives nothing when the value is of another type.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt64() const;
    std::optional<std::uint64_t> asUint64() const;
    std::optional<double> asDouble() const;  // a real only
    // Any number as a double: a real, either integer, or a bool as 0 or 1.
    std::optional<double> asNumber() const;
    // An array of exactly `count` members that are all numbers (asNumber).
    std::optional<std::vector<double>> asNumbers(std::size_t count) const;
    const std::string* asString() const;
    const Data* asData() const;
    const Array* asArray() const;
    const Dictionary* asDictionary() const;
    const SharedFd* asFd() const;

    // Dictionary look-up and update; `get` gives null for a missing key or a
    // value that is not a dictionary.
    const XpcValue* find(std::string_view key) const;
    const XpcValue& operator[](std::string_view key) const;
    void set(std::string key, XpcValue value);  // makes a null value a dictionary
    void append(XpcValue value);                // makes a null value an array

    bool operator==(const XpcValue& other) const { return storage_ == other.storage_; }

    // A short readable form for logs and test failures.
    std::string description() const;

private:
    using Storage = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Data, Array,
                                 Dictionary, SharedFd>;
    explicit XpcValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

}  // namespace tolvane::priv
