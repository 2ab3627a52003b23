#include "platform/BusConnection.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

// Whether the session has a bus to try: the one DBUS_SESSION_BUS_ADDRESS
// names, else, with the variable unset, the one in XDG_RUNTIME_DIR.
bool sessionHasBus() {
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return *named != '\0';
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code unknown;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", unknown);
}

}  // namespace

int connectBus(sd_bus** bus, const std::string& address) {
    if (address.empty()) return sessionHasBus() ? sd_bus_open_user(bus) : noSessionBus;
    int result = sd_bus_new(bus);
    if (result >= 0) result = sd_bus_set_address(*bus, address.c_str());
    if (result >= 0) result = sd_bus_set_bus_client(*bus, 1);
    if (result >= 0) result = sd_bus_start(*bus);
    return result;
}

}  // namespace tolvane
