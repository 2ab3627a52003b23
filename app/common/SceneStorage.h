#pragma once
// Values a window keeps for itself and gets back when it is opened again
// (its zoom): one group per window in the app's settings, under
// "sceneStorage", named by the window ("main", "device/<udid>").
//
//   SceneStorage storage(defaults, "device/" + udid);
//   storage.setNumber("mirrorZoom", 1.5);
//   storage.number("mirrorZoom");  // 1.5
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class UserDefaults;

class SceneStorage {
  public:
    SceneStorage(std::shared_ptr<UserDefaults> defaults, std::string window);

    const std::string& window() const { return window_; }
    // None when the window has stored nothing under the key.
    std::optional<double> number(const std::string& key) const;
    void setNumber(const std::string& key, double value);

    static constexpr const char* settingsKey = "sceneStorage";

  private:
    std::shared_ptr<UserDefaults> defaults_;
    std::string window_;
};

}  // namespace tolvane
