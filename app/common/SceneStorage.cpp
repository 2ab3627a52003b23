/*
 * Keeps numbers in a two-level JSON object in the settings, by window and then by key. A read
 * takes a value of the wrong type as absent, while a write replaces a wrong outer level with an
 * empty object. Without a settings store, reads give none and writes do nothing.
 */
#include "common/SceneStorage.h"

#include "foundation/UserDefaults.h"

namespace tolvane {

SceneStorage::SceneStorage(std::shared_ptr<UserDefaults> defaults, std::string window)
    : defaults_(std::move(defaults)), window_(std::move(window)) {}

std::optional<double> SceneStorage::number(const std::string& key) const {
    if (!defaults_) return std::nullopt;
    const auto all = defaults_->object(settingsKey);
    if (!all || !all->is_object()) return std::nullopt;
    const auto group = all->find(window_);
    if (group == all->end() || !group->is_object()) return std::nullopt;
    const auto value = group->find(key);
    if (value == group->end() || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

void SceneStorage::setNumber(const std::string& key, double value) {
    if (!defaults_) return;
    defaults_->change(settingsKey, [&](nlohmann::json& all) {
        if (!all.is_object()) all = nlohmann::json::object();
        // A new window's entry starts as null, which the check below turns into an object.
        auto& group = all[window_];
        if (!group.is_object()) group = nlohmann::json::object();
        group[key] = value;
    });
}

}  // namespace tolvane
