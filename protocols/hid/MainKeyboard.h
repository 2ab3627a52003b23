#pragma once
// The virtual main keyboard a device's universal HID service can create:
// the creation request with its report descriptor and typed properties,
// reading the created service's id, checking that the service the device
// then lists is the keyboard that was asked for, the request for an
// operation on it, and its error kinds. The keys pressed travel in the main
// keyboard report (HidReports.h).
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "HidReports.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::hid {

using coredevice::KeyboardUsage;
using coredevice::MainKeyboardService;

enum class MainKeyboardErrorKind : std::uint8_t {
    TransportUnavailable = 0,
    MalformedResponse,
    NotVisibleAfterCreation,
    AmbiguousIdentity,
    MetadataMissing,
    MetadataInvalid,
    UsageMismatch,
    CodableIdentityMissing,
    VirtualServiceMismatch,
    ReportDescriptorMismatch,
    RollbackFailed,
    Inactive,
    UsageOutOfRange,
    AlreadyPressed,
    NotPressed,
    StillRegistered,
};

// what() is the kind's message ("mainKeyboard response is malformed").
class MainKeyboardError : public std::exception {
public:
    explicit MainKeyboardError(MainKeyboardErrorKind kind) : kind_(kind) {}
    MainKeyboardErrorKind kind() const noexcept { return kind_; }
    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(kind_); }
    const char* what() const noexcept override;

private:
    MainKeyboardErrorKind kind_;
};

// The keyboard's fixed values.
namespace mainkeyboard {
inline constexpr std::uint64_t requestedServiceId = 0x100002001;
inline constexpr std::int64_t vendorId = 1452;
inline constexpr std::int64_t productId = 592;
inline constexpr std::string_view product = "quellink mainKeyboard";
inline constexpr std::string_view manufacturer = "quellink";
inline constexpr std::string_view transport = "USB";
inline constexpr std::size_t maxListedServices = 256;
inline constexpr std::array<std::uint8_t, 56> reportDescriptor{
    0x85, 0x01, 0x05, 0x07, 0x19, 0x01, 0x29, 0xE7, 0x96, 0xE8, 0x00, 0x75, 0x01, 0x15, 0x01, 0x26, 0xE7, 0x00, 0x81,
    0x02, 0xA1, 0x02, 0x06, 0x1A, 0xFF, 0x0A, 0xF1, 0xE0, 0x19, 0x00, 0x29, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x01,
    0xC0, 0x06, 0x00, 0xFF, 0x0A, 0x02, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02};
}  // namespace mainkeyboard

// A usage from 1 to 231; throws MainKeyboardError UsageOutOfRange otherwise.
KeyboardUsage keyboardUsage(std::uint16_t usage);

// The universal envelope around {"createService": {"_0": properties}}.
xpc::XPCDictionary buildMainKeyboardCreateRequest();
// The "serviceID" of a creation reply (1 to 2^64 - 1); throws
// MalformedResponse otherwise.
std::uint64_t parseCreatedMainKeyboardId(const PropertyList& reply);
// Checks a connected-services reply lists the keyboard `id` once, with the
// properties it was created with; throws the first failing check's error.
void confirmMainKeyboardIdentity(const PropertyList& reply, std::uint64_t id);
// The entry of type `kind` ("string", "int", …) in the typed storage value
// at `key`; null when there is none.
const PropertyList* codableStorageValue(const PlistDictionary& storage, std::string_view key, std::string_view kind);
// The universal envelope around {operation: {"_0": service id}}.
xpc::XPCDictionary buildMainKeyboardServiceRequest(std::string_view operation, std::uint64_t serviceId);
// The keyboard's pressed keys in the report's layout (bit n is usage n + 1).
MainKeyboardBitmap pressedBitmap(const MainKeyboardService& keyboard);

}  // namespace tolvane::quellink::hid
