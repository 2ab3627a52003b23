#include "android/AndroidSettingsMemory.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

// Stores the value under the udid unless the dictionary has an entry for it.
void rememberOnce(UserDefaults& defaults, const char* key, const std::string& udid, nlohmann::json value) {
    defaults.change(key, [&](nlohmann::json& entry) {
        if (!entry.is_object()) entry = nlohmann::json::object();
        if (entry.contains(udid)) return;
        entry[udid] = std::move(value);
    });
}

std::optional<nlohmann::json> entryOf(const UserDefaults& defaults, const char* key, const std::string& udid) {
    const auto all = defaults.object(key);
    if (!all || !all->is_object()) return std::nullopt;
    const auto found = all->find(udid);
    if (found == all->end() || !found->is_array()) return std::nullopt;
    return *found;
}

void forgetEntry(UserDefaults& defaults, const char* key, const std::string& udid) {
    // Written back only when there was an entry to remove, whatever its shape.
    const auto all = defaults.object(key);
    if (!all || !all->is_object() || !all->contains(udid)) return;
    defaults.change(key, [&](nlohmann::json& entry) {
        if (entry.is_object()) entry.erase(udid);
    });
}

template <class Memory>
void withLocked(Memory& memory, std::mutex& mutex, const std::function<void(Memory&)>& body) {
    std::lock_guard hold(mutex);
    memory.defaults = UserDefaults::standard();
    body(memory);
}

}  // namespace

AndroidRotationMemory::AndroidRotationMemory(std::shared_ptr<UserDefaults> d) : defaults(std::move(d)) {}

void AndroidRotationMemory::withShared(const std::function<void(AndroidRotationMemory&)>& body) {
    static std::mutex mutex;
    static AndroidRotationMemory shared(nullptr);
    withLocked(shared, mutex, body);
}

void AndroidRotationMemory::remember(std::int64_t accelerometer, std::int64_t user, const std::string& udid) {
    rememberOnce(*defaults, key, udid, nlohmann::json::array({accelerometer, user}));
}

std::optional<std::pair<std::int64_t, std::int64_t>> AndroidRotationMemory::recall(const std::string& udid) const {
    const auto entry = entryOf(*defaults, key, udid);
    if (!entry || entry->size() != 2 || !(*entry)[0].is_number_integer() || !(*entry)[1].is_number_integer())
        return std::nullopt;
    return std::pair{(*entry)[0].get<std::int64_t>(), (*entry)[1].get<std::int64_t>()};
}

void AndroidRotationMemory::forget(const std::string& udid) { forgetEntry(*defaults, key, udid); }

AndroidAnimationScaleMemory::AndroidAnimationScaleMemory(std::shared_ptr<UserDefaults> d) : defaults(std::move(d)) {}

void AndroidAnimationScaleMemory::withShared(const std::function<void(AndroidAnimationScaleMemory&)>& body) {
    static std::mutex mutex;
    static AndroidAnimationScaleMemory shared(nullptr);
    withLocked(shared, mutex, body);
}

void AndroidAnimationScaleMemory::remember(const Scales& scales, const std::string& udid) {
    rememberOnce(*defaults, key, udid, nlohmann::json::array({scales[0], scales[1], scales[2]}));
}

std::optional<AndroidAnimationScaleMemory::Scales> AndroidAnimationScaleMemory::recall(const std::string& udid) const {
    const auto entry = entryOf(*defaults, key, udid);
    if (!entry || entry->size() != 3) return std::nullopt;
    Scales scales{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*entry)[i].is_number()) return std::nullopt;
        scales[i] = (*entry)[i].get<double>();
    }
    return scales;
}

void AndroidAnimationScaleMemory::forget(const std::string& udid) { forgetEntry(*defaults, key, udid); }

}  // namespace tolvane
