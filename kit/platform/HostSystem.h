#pragma once
// What the framework asks of the machine it runs on, read from where Linux
// keeps it: the firmware's DMI and device-tree strings for the model,
// os-release for the system, the thermal zones, the ACPI platform profile and
// the DRM connectors for the displays. Every path is taken under one root
// ("/" normally), so a test reads a folder laid out like a machine. Nothing
// here fails: what can't be read is absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// How hot the machine runs: fans on at fair, throttling at serious.
enum class ThermalState { nominal, fair, serious, critical };

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    bool operator==(const OperatingSystemVersion&) const = default;
};

struct DisplayMode {
    int pixelWidth = 0;
    int pixelHeight = 0;
    int width = 0;           // points
    int height = 0;          // points
    double refreshRate = 0;  // Hz; 0 when unknown
    bool operator==(const DisplayMode&) const = default;
};

class HostSystem {
public:
    explicit HostSystem(std::filesystem::path root = "/");
    const std::filesystem::path& root() const { return root_; }

    // The machine's model identifier (DMI product name), decoded as UTF-8 up
    // to its first NUL, without the line feed the kernel ends it with;
    // nullopt when it can't be read.
    std::optional<std::string> hardwareModel() const;
    // The model identifier followed by ", Intel" ("Intel" alone when it is
    // empty or can't be read): how reports and the launch header name the
    // machine.
    std::string modelDescription() const;
    // The marketing name the firmware's device tree gives, NULs trimmed at
    // both ends; nullopt on machines without one.
    std::optional<std::string> productName() const;

    // From os-release (/etc, else /usr/lib): VERSION_ID as numbers, and
    // PRETTY_NAME ("Linux" when there is none).
    OperatingSystemVersion operatingSystemVersion() const;
    std::string operatingSystemVersionString() const;

    // The hottest thermal zone against its trip points: an active (fan) trip
    // reached is fair, a passive (throttling) trip serious, a hot or
    // critical trip critical. nullopt when no zone's temperature reads.
    std::optional<ThermalState> thermalState() const;
    // The ACPI platform profile ("low-power", "balanced", "performance");
    // nullopt on machines without one. Low power is the "low-power" profile.
    std::optional<std::string> powerProfile() const;
    bool isLowPowerModeEnabled() const;

    // The connected, enabled display connectors in name order ("card0-eDP-1");
    // nullopt when the connectors can't be listed.
    std::optional<std::vector<std::string>> activeDisplays() const;
    // The connector's first (preferred) mode; points equal pixels since
    // scaling belongs to a display server, and the refresh rate is unknown.
    std::optional<DisplayMode> displayMode(const std::string& display) const;
    // A laptop's panel: an eDP, LVDS or DSI connector.
    static bool isBuiltInDisplay(const std::string& display);

    static int activeProcessorCount();
    static std::uint64_t physicalMemory();  // bytes

private:
    std::filesystem::path root_;
    std::filesystem::path under(const std::filesystem::path& absolute) const;
};

}  // namespace tolvane
