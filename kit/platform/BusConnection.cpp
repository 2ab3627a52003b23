#include "platform/BusConnection.h"

#include <systemd/sd-bus.h>

namespace tolvane {

int connectBus(sd_bus** bus, const std::string& address) {
    if (address.empty()) return sd_bus_open_user(bus);
    int result = sd_bus_new(bus);
    if (result >= 0) result = sd_bus_set_address(*bus, address.c_str());
    if (result >= 0) result = sd_bus_set_bus_client(*bus, 1);
    if (result >= 0) result = sd_bus_start(*bus);
    return result;
}

}  // namespace tolvane
