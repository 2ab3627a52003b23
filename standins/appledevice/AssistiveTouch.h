#pragma once
// The virtual iPhone's AssistiveTouch: a host switches it with the lockdown
// value "AssistiveTouchEnabledByiTunes" of "com.apple.Accessibility" (1 on,
// 0 off). While it is on, the daemon "assistivetouchd" runs and a dark
// floating button rests against the screen's right edge; a tap on it opens
// the menu (Device among others), Device opens its page (Shake, More and
// others), Shake shakes the device and closes the menu, any other entry
// and a tap outside close it.
// Read through the control channel:
//
//   assistive-touch   ok {"menu":"closed"|"top"|"device","on":…,"shakes":…}
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Geometry.h"
#include "protocols/plist/PropertyList.h"

typedef struct _cairo cairo_t;

namespace tolvane::appledevice {

class DeviceState;

class AssistiveTouch {
  public:
    explicit AssistiveTouch(DeviceState& device) : device_(device) {}

    // A host wrote the lockdown value.
    void written(const PropertyList& value);
    std::string describeJson() const;

  private:
    enum class Menu { closed, top, device };

    void draw(cairo_t* cr) const;
    bool tap(double x, double y);
    Rect buttonFrame() const;
    Rect menuFrame() const;
    // The menu's entries in the order shown, with their frames.
    std::vector<std::pair<std::string, Rect>> entriesLocked() const;

    DeviceState& device_;
    mutable std::mutex mutex_;
    bool on_ = false;
    bool overlaid_ = false;
    Menu menu_ = Menu::closed;
    std::int64_t shakes_ = 0;
    std::optional<std::uint32_t> daemon_;
};

}  // namespace tolvane::appledevice
