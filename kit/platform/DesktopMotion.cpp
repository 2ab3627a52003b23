#include "platform/DesktopMotion.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <mutex>

#include "platform/BusConnection.h"

namespace tolvane::DesktopMotion {

namespace {

// A portal slower than this is taken for absent: the question is asked
// on the main thread as an animation starts.
constexpr std::uint64_t portalCallTimeout = 250'000;  // microseconds
constexpr auto rereadAfter = std::chrono::seconds(1);

// Reads a boolean through any number of variants around it (the portal's
// Read answers a variant holding the setting's own variant).
std::optional<bool> readBoolean(sd_bus_message* reply) {
    for (int depth = 0; depth < 4; ++depth) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(reply, &type, &contents) <= 0) return std::nullopt;
        if (type == SD_BUS_TYPE_BOOLEAN) {
            int value = 0;
            if (sd_bus_message_read_basic(reply, SD_BUS_TYPE_BOOLEAN, &value) < 0) return std::nullopt;
            return value != 0;
        }
        if (type != SD_BUS_TYPE_VARIANT ||
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, contents) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> animationsEnabled(const std::string& busAddress) {
    sd_bus* bus = nullptr;
    int result = connectBus(&bus, busAddress);
    if (result >= 0) result = sd_bus_set_method_call_timeout(bus, portalCallTimeout);
    std::optional<bool> enabled;
    if (result >= 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, portalService, portalPath, settingsInterface, "Read", &error, &reply,
                               "ss", interfaceNamespace, animationsKey) >= 0)
            enabled = readBoolean(reply);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    if (bus) sd_bus_flush_close_unref(bus);
    return enabled;
}

bool reducesMotion() {
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> readAt;
    static bool reduced = false;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!readAt || now - *readAt >= rereadAfter) {
        reduced = animationsEnabled() == false;
        readAt = now;
    }
    return reduced;
}

}  // namespace tolvane::DesktopMotion
