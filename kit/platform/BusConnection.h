#pragma once
// A client connection to a message bus: the session bus, or the bus at an
// address of its own (a test's private daemon).
//
//   sd_bus* bus = nullptr;
//   if (connectBus(&bus, address) >= 0) { ... } sd_bus_flush_close_unref(bus);
#include <cerrno>
#include <string>

typedef struct sd_bus sd_bus;

namespace tolvane {

// connectBus's answer when the session bus is asked for and this session
// has none: DBUS_SESSION_BUS_ADDRESS is empty, or unset with no bus socket
// in XDG_RUNTIME_DIR (where sd-bus and the desktop's own programs look
// without it). `bus` is left untouched.
inline constexpr int noSessionBus = -ENOMEDIUM;

// Opens `bus` on the bus at `address`, the session bus when it is empty:
// sd-bus's result (negative on failure, when `bus` may still need closing),
// or noSessionBus.
int connectBus(sd_bus** bus, const std::string& address);

}  // namespace tolvane
