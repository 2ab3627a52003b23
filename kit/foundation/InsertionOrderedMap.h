#pragma once
// A map from text keys to values that keeps its keys in the order they
// were first set: property-list and XPC dictionaries, whose order shows on
// the wire. Setting a key again replaces its value and keeps its place.
// Small maps are searched in order; above a few entries an index finds keys.
//
// The value type may still be incomplete where the map is named (a value
// that holds maps of itself): the members are instantiated only where they
// are used.
//
//   class Dictionary : public InsertionOrderedMap<Value> { ... };
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {

template <class Value>
class InsertionOrderedMap {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    void set(std::string key, Value value) {
        if (Value* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        entries_.emplace_back(std::move(key), std::move(value));
        if (!index_.empty())
            index_.emplace(entries_.back().first, entries_.size() - 1);
        else if (entries_.size() > indexThreshold)
            reindex();
    }

    bool erase(std::string_view key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.erase(it);
                reindex();
                return true;
            }
        }
        return false;
    }

    const Value* find(std::string_view key) const {
        if (!index_.empty()) {
            auto it = index_.find(key);
            return it == index_.end() ? nullptr : &entries_[it->second].second;
        }
        for (const auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // Same entries in the same order.
    bool operator==(const InsertionOrderedMap& other) const { return entries_ == other.entries_; }

protected:
    // Every entry, for a derived map that moves them out whole.
    std::vector<Entry>& mutableEntries() { return entries_; }
    void reindex() {
        index_.clear();
        if (entries_.size() <= indexThreshold) return;
        index_.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }

private:
    static constexpr std::size_t indexThreshold = 8;

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

}  // namespace tolvane
