#pragma once
// What the virtual iPhone's screen shows: its home screen with the icons of
// the screens file (the screens every virtual device shares), and over it
// at most one system alert, such as the first pairing's "Trust This
// Computer?". Taps reach it through the control channel until the HID
// service takes them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "screens/Screens.h"

namespace tolvane::appledevice {

struct DeviceIdentity;

class DeviceScreen {
  public:
    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
        // Called with the label of the button tapped, once; off the screen's lock.
        std::function<void(const std::string&)> answered;
    };

    // Reads the screens of the device's product type from the home's data
    // folder (written there from the built-in ones on a first start).
    DeviceScreen(const std::filesystem::path& home, const std::string& productType);

    // Points of the portrait screen.
    double width() const { return width_; }
    double height() const { return height_; }

    // Shows the alert unless one with the same title is up already.
    void showAlert(Alert alert);
    std::optional<std::string> alertTitle() const;
    // The frames of the alert's buttons, in the order given.
    std::vector<std::pair<std::string, Rect>> alertButtons() const;

    // A tap at a point: on an alert button answers the alert; elsewhere
    // while an alert is up it does nothing. True when it hit a button.
    bool tap(double x, double y);
    // A tap on the alert button with this label; false when there is none.
    bool press(const std::string& label);

    // {"alert":{"buttons":[{"frame":[[x,y],[w,h]],"label":…},…],"message":…,"title":…}}
    // while an alert is up, else {"icons":[labels…],"screen":"home"}.
    std::string describeJson() const;

    // The screen drawn at the display's pixels, as PNG bytes: the home
    // screen's icons, and the alert over a dimmed home screen while one is up.
    std::vector<std::uint8_t> png() const;

  private:
    std::vector<std::pair<std::string, Rect>> buttonFrames(const Alert& alert) const;
    void answer(const std::string& label);

    mutable std::mutex mutex_;
    screens::ScreensModel model_;
    double width_ = 0;
    double height_ = 0;
    double scale_ = 1;
    std::optional<Alert> alert_;
};

}  // namespace tolvane::appledevice
