#include "CoreDeviceControl.h"

#include <fmt/format.h>

#include "foundation/LittleEndian.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::coredevice {

namespace {

QuellinkError coreDeviceMissing(std::string_view field) {
    return coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MissingField, std::string(field)});
}

QuellinkError appEntryFailure(const std::string& why) { return plistError(PropertyListError(why)); }

const PropertyList& appField(const PlistDictionary& entry, std::string_view key) {
    const auto* value = entry.find(key);
    if (!value) throw appEntryFailure("missing field `" + std::string(key) + "`");
    return *value;
}

bool appBool(const PlistDictionary& entry, std::string_view key) {
    const auto* flag = appField(entry, key).boolean();
    if (!flag) throw appEntryFailure("invalid type for field `" + std::string(key) + "`, expected a boolean");
    return *flag;
}

std::string appText(const PlistDictionary& entry, std::string_view key) {
    const auto* text = appField(entry, key).string();
    if (!text) throw appEntryFailure("invalid type for field `" + std::string(key) + "`, expected a string");
    return *text;
}

std::optional<std::string> appOptionalText(const PlistDictionary& entry, std::string_view key) {
    if (!entry.contains(key)) return std::nullopt;
    return appText(entry, key);
}

}  // namespace

// ---- configuration ----

Awaitable<ConfigurationServiceClient> ConfigurationServiceClient::fromStream(OwnedStream stream) {
    co_return ConfigurationServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

Awaitable<PropertyList> ConfigurationServiceClient::invoke(std::string_view action) {
    co_return co_await inner_.invokeActionWithPlist(action, PropertyList(PlistDictionary()));
}

Awaitable<PropertyList> ConfigurationServiceClient::invokeWith(std::string_view action, const PropertyList& input) {
    // invokeActionWithPlist refuses the same input the same way, before sending.
    co_return co_await inner_.invokeActionWithPlist(action, input);
}

Awaitable<bool> ConfigurationServiceClient::getEnabled(std::string_view action, std::string_view key) {
    const auto output = co_await invoke(action);
    const auto* dictionary = output.dictionary();
    const auto* entry = dictionary ? dictionary->find(key) : nullptr;
    const auto* switches = entry ? entry->dictionary() : nullptr;
    const auto* enabled = switches ? switches->find("enabled") : nullptr;
    if (!enabled || !enabled->boolean()) throw coreDeviceMissing(key);
    co_return *enabled->boolean();
}

Awaitable<void> ConfigurationServiceClient::setEnabled(std::string_view action, std::string_view key, bool enabled) {
    PlistDictionary input;
    input.set(std::string(key), PlistDictionary{{"enabled", enabled}});
    co_await invokeWith(action, PropertyList(std::move(input)));
}

// ---- orientation ----

Orientation Orientation::fromWire(std::string_view name) {
    static constexpr std::pair<std::string_view, Kind> names[] = {
        {"portrait", Kind::portrait},           {"portraitUpsideDown", Kind::portraitUpsideDown},
        {"landscapeLeft", Kind::landscapeLeft}, {"landscapeRight", Kind::landscapeRight},
        {"faceUp", Kind::faceUp},               {"faceDown", Kind::faceDown},
    };
    for (const auto& [wire, kind] : names)
        if (wire == name) return Orientation(kind, std::string(name));
    return Orientation(Kind::other, std::string(name));
}

const char* wireName(RotationDirection direction) { return direction == RotationDirection::left ? "left" : "right"; }

OrientationState readOrientationState(const PropertyList& answer) {
    const auto* dictionary = answer.dictionary();
    if (!dictionary)
        throw coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MalformedField, "(root)"});
    auto text = [&](std::string_view key) -> const std::string& {
        const auto* value = dictionary->find(key);
        if (!value || !value->string()) throw coreDeviceMissing(key);
        return *value->string();
    };
    const auto& orientation = text("currentDeviceOrientation");
    const auto& nonFlat = text("currentDeviceNonFlatOrientation");
    const auto* locked = dictionary->find("currentDeviceOrientationLocked");
    if (!locked || !locked->boolean()) throw coreDeviceMissing("currentDeviceOrientationLocked");
    return OrientationState{Orientation::fromWire(orientation), Orientation::fromWire(nonFlat), *locked->boolean()};
}

Awaitable<OrientationServiceClient> OrientationServiceClient::fromStream(OwnedStream stream) {
    co_return OrientationServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

Awaitable<OrientationState> OrientationServiceClient::rotate(RotationDirection direction) {
    xpc::XPCDictionary step;
    step.set("_0", xpc::XPCObject(wireName(direction)));
    xpc::XPCDictionary payload;
    payload.set("rotate", xpc::XPCObject(std::move(step)));
    xpc::XPCDictionary request;
    request.set("featureIdentifier", xpc::XPCObject(orientationFeature));
    request.set("messageType", xpc::XPCObject("OrientationRequest"));
    request.set("payload", xpc::XPCObject(std::move(payload)));
    auto& remote = inner_.remoteXpc();
    co_await remote.sendObject(xpc::XPCObject(std::move(request)), true);
    co_return readOrientationState(co_await remote.recvFromChannel(xpc::RemoteXpcClient::replyStream));
}

// ---- apps ----

AppListEntry AppListEntry::fromPlist(const PropertyList& value) {
    const auto* entry = value.dictionary();
    if (!entry) throw appEntryFailure("invalid type for an app entry, expected a dictionary");
    AppListEntry out;
    out.isRemovable = appBool(*entry, "isRemovable");
    out.name = appText(*entry, "name");
    out.isFirstParty = appBool(*entry, "isFirstParty");
    out.path = appText(*entry, "path");
    out.bundleIdentifier = appText(*entry, "bundleIdentifier");
    out.isDeveloperApp = appBool(*entry, "isDeveloperApp");
    out.bundleVersion = appOptionalText(*entry, "bundleVersion");
    out.isInternal = appBool(*entry, "isInternal");
    out.isHidden = appBool(*entry, "isHidden");
    out.isAppClip = appBool(*entry, "isAppClip");
    out.version = appOptionalText(*entry, "version");
    return out;
}

PlistDictionary appListOptions(bool includeAppClips, bool includeRemovableApps, bool includeHiddenApps,
                               bool includeInternalApps, bool includeDefaultApps) {
    PlistDictionary options;
    options.set("includeAppClips", includeAppClips);
    options.set("includeRemovableApps", includeRemovableApps);
    options.set("includeHiddenApps", includeHiddenApps);
    options.set("includeInternalApps", includeInternalApps);
    options.set("includeDefaultApps", includeDefaultApps);
    options.set("includeAppGroupIdentifiers", false);
    options.set("includeContainerPaths", false);
    options.set("requireContainerAccess", false);
    return options;
}

Awaitable<std::optional<AppListEntry>> AppListStream::next() {
    auto value = co_await inner_.next();
    if (!value) co_return std::nullopt;
    co_return AppListEntry::fromPlist(*value);
}

Awaitable<AppServiceClient> AppServiceClient::fromStream(OwnedStream stream) {
    co_return AppServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

AppListStream AppServiceClient::listApps(const PlistDictionary& options) {
    return AppListStream(inner_.invokeStreamingAction(std::string(appListFeature), std::nullopt,
                                                      xpc::XPCObject::fromPlist(PropertyList(options))));
}

// ---- small records and conversions ----

std::optional<KeyboardUsage> KeyboardUsage::create(std::uint32_t usage) {
    if (usage < 1 || usage > maximum) return std::nullopt;
    return KeyboardUsage(static_cast<std::uint8_t>(usage));
}

std::string MainKeyboardService::debugText() const {
    return fmt::format("MainKeyboardService {{ service_id: \"<redacted>\", pressed_count: {}, active: {} }}",
                       pressedCount(), active);
}

std::string SysdiagnoseResponse::debugText() const {
    return fmt::format("SysdiagnoseResponse {{ preferred_filename: {}, expected_length: {} }}",
                       debugQuoted(preferredFilename), expectedLength);
}

std::optional<std::uint64_t> plistU64(const PropertyList& value) {
    const auto* integer = value.integer();
    if (!integer) return std::nullopt;
    if (!integer->isNegative()) return integer->uint64();
    if (integer->int64()) return integer->bits();
    return std::nullopt;
}

std::uint64_t readU64(std::span<const std::uint8_t> buffer, std::size_t offset) {
    return loadLittleEndian<std::uint64_t>(buffer.data() + offset);
}

tolvane::Uuid readUuid(std::span<const std::uint8_t> buffer, std::size_t offset) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(), bytes.begin());
    return tolvane::Uuid(bytes);
}

}  // namespace tolvane::quellink::coredevice
