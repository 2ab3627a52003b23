#pragma once
// A client connection to a message bus: the session bus, or the bus at an
// address of its own (a test's private daemon).
//
//   sd_bus* bus = nullptr;
//   if (connectBus(&bus, address) >= 0) { ... } sd_bus_flush_close_unref(bus);
#include <string>

typedef struct sd_bus sd_bus;

namespace tolvane {

// Opens `bus` on the bus at `address`, the session bus when it is empty:
// sd-bus's result (negative on failure, when `bus` may still need closing).
int connectBus(sd_bus** bus, const std::string& address);

}  // namespace tolvane
