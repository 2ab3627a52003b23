#pragma once
// What a device's own settings were before the engine first changed them
// (rotation, animation scales), kept per udid in user defaults so that they
// are put back when the device's mirror stops, also after the app quit in
// between. An entry is never overwritten while it exists. Each memory has
// one shared instance whose every read-modify-write runs under its lock.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolvane {

class UserDefaults;

class AndroidRotationMemory {
public:
    static constexpr const char* key = "androidRotationBefore";

    explicit AndroidRotationMemory(std::shared_ptr<UserDefaults> defaults);
    // The shared memory over the standard user defaults, under its lock.
    static void withShared(const std::function<void(AndroidRotationMemory&)>& body);

    void remember(std::int64_t accelerometer, std::int64_t user, const std::string& udid);
    // [accelerometer_rotation, user_rotation]; none unless exactly two integers.
    std::optional<std::pair<std::int64_t, std::int64_t>> recall(const std::string& udid) const;
    void forget(const std::string& udid);

    std::shared_ptr<UserDefaults> defaults;
};

class AndroidAnimationScaleMemory {
public:
    static constexpr const char* key = "androidAnimationScalesBefore";
    using Scales = std::array<double, 3>;

    explicit AndroidAnimationScaleMemory(std::shared_ptr<UserDefaults> defaults);
    static void withShared(const std::function<void(AndroidAnimationScaleMemory&)>& body);

    void remember(const Scales& scales, const std::string& udid);
    // Window, transition and animator scale; none unless exactly three numbers.
    std::optional<Scales> recall(const std::string& udid) const;
    void forget(const std::string& udid);

    std::shared_ptr<UserDefaults> defaults;
};

}  // namespace tolvane
