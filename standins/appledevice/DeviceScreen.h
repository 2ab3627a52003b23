#pragma once
// What the virtual iPhone's screen shows: its home screen with the icons of
// the screens file (the screens every virtual device shares), and over it
// at most one system alert, such as the first pairing's "Trust This
// Computer?". Taps reach it through the control channel until the HID
// service takes them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "screens/Screens.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tolvane::appledevice {

struct DeviceIdentity;

// The screen's pixels: 4 bytes each, blue, green, red and one unused, row
// after row with no padding (Cairo's RGB24 on a little-endian machine).
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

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
    // The same picture as pixels, for the screen stream.
    ScreenPicture picture() const;

    // Counts the changes to what the screen shows; every change wakes the
    // waiters.
    std::uint64_t generation() const;
    // Waits until the count passes `seen` or `timeout` passes; the count then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  private:
    // Draws the screen into a new surface (the caller holds the lock and
    // destroys it).
    cairo_surface_t* drawLocked() const;
    // Called with the lock held after a change.
    void changedLocked();

    std::vector<std::pair<std::string, Rect>> buttonFrames(const Alert& alert) const;
    void answer(const std::string& label);

    mutable std::mutex mutex_;
    screens::ScreensModel model_;
    double width_ = 0;
    double height_ = 0;
    double scale_ = 1;
    std::optional<Alert> alert_;
    std::uint64_t generation_ = 0;
    mutable std::condition_variable changed_;
};

}  // namespace tolvane::appledevice
