#include "platform/ApplicationActivation.h"

#include <systemd/sd-bus.h>

#include "platform/BusConnection.h"

namespace tolvane {

bool activateApplication(std::int32_t pid, const std::string& busAddress) {
    if (pid <= 0) return false;
    sd_bus* bus = nullptr;
    if (connectBus(&bus, busAddress) < 0) {
        if (bus) sd_bus_flush_close_unref(bus);
        return false;
    }
    bool activated = false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Another program may hold the name: only the copy asked about is asked.
    std::uint32_t owner = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &error, &reply, "s", applicationActivation::busName) >= 0 &&
        sd_bus_message_read(reply, "u", &owner) >= 0 && owner == static_cast<std::uint32_t>(pid)) {
        sd_bus_message_unref(reply);
        reply = nullptr;
        sd_bus_error_free(&error);
        activated = sd_bus_call_method(bus, applicationActivation::busName, applicationActivation::objectPath,
                                       applicationActivation::interface, "Activate", &error, &reply, "a{sv}",
                                       0) >= 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return activated;
}

}  // namespace tolvane
