#include "platform/ApplicationActivation.h"

#include <systemd/sd-bus.h>

#include "platform/BusConnection.h"

namespace tolvane {

namespace {

// The bus's answer to one of its own questions about `name`, read by
// `read`; false when there is none.
template <typename Read>
bool askBus(sd_bus* bus, const char* member, const char* name, Read read) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const bool answered = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", member, &error, &reply, "s", name) >= 0 &&
                          read(reply);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return answered;
}

// Asks the copy with process id `pid` through `ask` (given the bus and the
// connection to call): false when the copy doesn't hold the name or
// didn't answer.
template <typename Ask>
bool askTheCopy(std::int32_t pid, const std::string& busAddress, Ask ask) {
    if (pid <= 0) return false;
    sd_bus* bus = nullptr;
    if (connectBus(&bus, busAddress) < 0) {
        if (bus) sd_bus_flush_close_unref(bus);
        return false;
    }
    // Another program may hold the name, or take it over in the meantime:
    // the connection that holds it is asked only once it is known to be the
    // copy meant, and by its own unique name, which no one else can take.
    std::string owner;
    std::uint32_t ownerPid = 0;
    const bool theCopyMeant =
        askBus(bus, "GetNameOwner", applicationActivation::busName,
               [&](sd_bus_message* reply) {
                   const char* unique = nullptr;
                   if (sd_bus_message_read(reply, "s", &unique) < 0 || !unique) return false;
                   owner = unique;
                   return true;
               }) &&
        askBus(bus, "GetConnectionUnixProcessID", owner.c_str(),
               [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "u", &ownerPid) >= 0; }) &&
        ownerPid == static_cast<std::uint32_t>(pid);
    bool answered = false;
    if (theCopyMeant) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        answered = ask(bus, owner.c_str(), &error) >= 0;
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return answered;
}

}  // namespace

bool activateApplication(std::int32_t pid, const std::string& busAddress) {
    return askTheCopy(pid, busAddress, [](sd_bus* bus, const char* owner, sd_bus_error* error) {
        return sd_bus_call_method(bus, owner, applicationActivation::objectPath, applicationActivation::interface,
                                  "Activate", error, nullptr, "a{sv}", 0);
    });
}

bool showMainWindowOf(std::int32_t pid, const std::string& busAddress) {
    return askTheCopy(pid, busAddress, [](sd_bus* bus, const char* owner, sd_bus_error* error) {
        return sd_bus_call_method(bus, owner, applicationActivation::objectPath, applicationActivation::interface,
                                  "ActivateAction", error, nullptr, "sava{sv}",
                                  applicationActivation::showMainWindowAction, 0, 0);
    });
}

}  // namespace tolvane
