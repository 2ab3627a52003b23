#pragma once
// The CoreDevice services that read and change a device's state: the
// configuration service (accessibility and appearance switches), the
// device-control service (turning the interface) and the app service
// (the installed apps, as a stream), with the small records and
// conversions they and the input code share.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "CoreDeviceServiceClient.h"
#include "foundation/Uuid.h"

namespace tolvane::quellink::coredevice {

// ---- configuration ----

class ConfigurationServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.configuration";
    static Awaitable<ConfigurationServiceClient> fromStream(OwnedStream stream);
    explicit ConfigurationServiceClient(CoreDeviceServiceClient inner) : inner_(std::move(inner)) {}

    // The action ("com.apple.coredevice.action.getreducemotion") with an
    // empty input; its output.
    Awaitable<PropertyList> invoke(std::string_view action);
    // The action with an input that must be a dictionary (else MalformedField
    // "(input)", nothing sent).
    Awaitable<PropertyList> invokeWith(std::string_view action, const PropertyList& input);
    // output[key]["enabled"]; MissingField naming the key when it isn't a boolean there.
    Awaitable<bool> getEnabled(std::string_view action, std::string_view key);
    // Sends {key: {"enabled": enabled}}.
    Awaitable<void> setEnabled(std::string_view action, std::string_view key, bool enabled);

    CoreDeviceServiceClient& inner() { return inner_; }

private:
    CoreDeviceServiceClient inner_;
};

// ---- orientation ----

// The device's attitude as the device-control service names it; any other
// name is kept as it came.
class Orientation {
public:
    enum class Kind { portrait, portraitUpsideDown, landscapeLeft, landscapeRight, faceUp, faceDown, other };

    static Orientation fromWire(std::string_view name);
    Kind kind() const { return kind_; }
    // The name it came with (for `other`) or its wire name.
    const std::string& name() const { return name_; }
    bool operator==(const Orientation&) const = default;

private:
    Orientation(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

enum class RotationDirection { left, right };
const char* wireName(RotationDirection direction);

struct OrientationState {
    Orientation orientation;
    Orientation nonFlatOrientation;
    bool locked = false;
    bool operator==(const OrientationState&) const = default;
};

// The answer of a rotation, checked in its order.
OrientationState readOrientationState(const PropertyList& answer);

class OrientationServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.devicecontrol";
    static constexpr std::string_view orientationFeature =
        "com.apple.coredevice.feature.remote.devicecontrol.orientation";
    static Awaitable<OrientationServiceClient> fromStream(OwnedStream stream);
    explicit OrientationServiceClient(CoreDeviceServiceClient inner) : inner_(std::move(inner)) {}

    // Turns the interface one step; the state the device reports after it.
    Awaitable<OrientationState> rotate(RotationDirection direction);

private:
    CoreDeviceServiceClient inner_;
};

// ---- apps ----

struct AppListEntry {
    bool isRemovable = false;
    std::string name;
    bool isFirstParty = false;
    std::string path;
    std::string bundleIdentifier;
    bool isDeveloperApp = false;
    std::optional<std::string> bundleVersion;
    bool isInternal = false;
    bool isHidden = false;
    bool isAppClip = false;
    std::optional<std::string> version;

    bool operator==(const AppListEntry&) const = default;

    // Fails with the Plist error ("missing field `path`", "invalid type for
    // field `name`") when a required key is absent or of another kind.
    static AppListEntry fromPlist(const PropertyList& value);
};

// The listing's options dictionary.
PlistDictionary appListOptions(bool includeAppClips, bool includeRemovableApps, bool includeHiddenApps,
                               bool includeInternalApps, bool includeDefaultApps);

// The installed apps, one entry per read. A value that doesn't read as an
// entry fails that read only; the stream goes on.
class AppListStream {
public:
    explicit AppListStream(CoreDeviceStream inner) : inner_(std::move(inner)) {}
    Awaitable<std::optional<AppListEntry>> next();
    bool finished() const { return inner_.finished(); }

private:
    CoreDeviceStream inner_;
};

class AppServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.appservice";
    static constexpr std::string_view appListFeature = "com.apple.coredevice.feature.streamapplist";
    static Awaitable<AppServiceClient> fromStream(OwnedStream stream);
    explicit AppServiceClient(CoreDeviceServiceClient inner) : inner_(std::move(inner)) {}

    // Nothing is sent until the stream is first read.
    AppListStream listApps(const PlistDictionary& options);

    CoreDeviceServiceClient& inner() { return inner_; }

private:
    CoreDeviceServiceClient inner_;
};

// ---- small records and conversions ----

// A usage of the HID keyboard/keypad page, 1 to 231 (0xE7).
class KeyboardUsage {
public:
    static constexpr std::uint8_t maximum = 0xE7;
    static std::optional<KeyboardUsage> create(std::uint32_t usage);
    std::uint8_t value() const { return value_; }
    bool operator==(const KeyboardUsage&) const = default;

private:
    explicit KeyboardUsage(std::uint8_t value) : value_(value) {}
    std::uint8_t value_;
};

// A virtual main keyboard created on the device's HID service.
struct MainKeyboardService {
    std::uint64_t serviceId = 0;
    std::bitset<KeyboardUsage::maximum + 1> pressedKeys;  // usages 0 to 231
    bool active = false;

    std::size_t pressedCount() const { return pressedKeys.count(); }
    // MainKeyboardService { service_id: "<redacted>", pressed_count: 2, active: true }
    std::string debugText() const;
};

struct SysdiagnoseResponse {
    std::string preferredFilename;
    std::uint64_t expectedLength = 0;
    // SysdiagnoseResponse { preferred_filename: "a.tar.gz", expected_length: 12 }
    std::string debugText() const;
};

// An integer as 64 unsigned bits: 0 to 2^64 - 1 as it is, a negative
// signed 64-bit value as its two's-complement bits; nothing otherwise.
std::optional<std::uint64_t> plistU64(const PropertyList& value);
// Little-endian at `offset`; the caller has checked offset + 8 (16) fits.
std::uint64_t readU64(std::span<const std::uint8_t> buffer, std::size_t offset);
tolvane::Uuid readUuid(std::span<const std::uint8_t> buffer, std::size_t offset);

}  // namespace tolvane::quellink::coredevice
