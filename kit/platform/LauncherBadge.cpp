#include "platform/LauncherBadge.h"

#include <systemd/sd-bus.h>

#include <charconv>
#include <cstdint>

#include "platform/BusConnection.h"

namespace tolvane {

LauncherBadge::LauncherBadge(std::string desktopFile, std::string busAddress)
    : appURI_("application://" + std::move(desktopFile)), address_(std::move(busAddress)) {}

LauncherBadge::~LauncherBadge() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void LauncherBadge::set(const std::string& label) {
    if (unreachable_) return;
    if (!bus_ && connectBus(&bus_, address_) < 0) {
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        unreachable_ = true;
        return;
    }
    std::int64_t count = 0;
    const auto* end = label.data() + label.size();
    const auto read = std::from_chars(label.data(), end, count);
    const bool shown = !label.empty() && read.ec == std::errc() && read.ptr == end;
    if (!shown) count = 0;
    sd_bus_emit_signal(bus_, objectPath, interface, "Update", "sa{sv}", appURI_.c_str(), 2, "count", "x", count,
                       "count-visible", "b", static_cast<int>(shown));
    sd_bus_flush(bus_);
}

}  // namespace tolvane
