#pragma once
// The raw HID input reports the device's HID services take: the multitouch
// report (up to five fingers), its one-contact form, the short digitizer
// report and the virtual main keyboard's report. Pure builders: they read
// the clock only when no timestamp is given.
//
// Every report ends in (or carries) an 8-byte little-endian timestamp
// field: the low 48 bits of nanoseconds since the Unix epoch, the top two
// bytes zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tolvane::quellink::hid {

// One finger of a touch. x and y are fractions of the touchscreen's width
// and height scaled to 0 to 65535.
struct TouchscreenContact {
    std::uint8_t identity = 0;  // 0 to 4 in a valid report
    bool touching = false;
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    bool operator==(const TouchscreenContact&) const = default;
};

inline constexpr std::size_t multitouchReportSize = 58;
inline constexpr std::size_t digitizerReportSize = 19;
inline constexpr std::size_t mainKeyboardReportSize = 39;
inline constexpr std::size_t mainKeyboardBitmapSize = 29;
inline constexpr std::size_t maxTouchscreenContacts = 5;

using MainKeyboardBitmap = std::array<std::uint8_t, mainKeyboardBitmapSize>;

// Nanoseconds since the epoch by the wall clock; 0 before the epoch.
std::uint64_t reportTimestampNow();
// The 8-byte timestamp field of `nanoseconds` written at `out`.
void writeReportTimestamp(std::span<std::uint8_t, 8> out, std::uint64_t nanoseconds);

// One touching contact per point, identities 0, 1, … in order. Throws
// CoreDevice NoTouchscreenContacts (no point) or TooManyTouchscreenContacts
// (more than 5).
std::vector<TouchscreenContact> multitapContacts(std::span<const std::pair<std::uint16_t, std::uint16_t>> points);

// 58 bytes. Throws CoreDevice TooManyTouchscreenContacts (6 or more),
// InvalidTouchscreenContactIdentity (above 4) or
// DuplicateTouchscreenContactIdentity; the first contact that breaks a rule
// decides.
std::vector<std::uint8_t> buildMultitouchReport(std::span<const TouchscreenContact> contacts,
                                                std::optional<std::uint64_t> timestamp = std::nullopt);
// The multitouch layout with one contact whose state byte is given whole.
std::vector<std::uint8_t> buildTouchscreenReport(std::uint8_t state, std::uint16_t x, std::uint16_t y,
                                                 std::optional<std::uint64_t> timestamp = std::nullopt);
// 19 bytes: 0x13, the two values, two zero bytes, the timestamp field.
std::vector<std::uint8_t> buildDigitizerReport(std::uint32_t first, std::uint32_t second,
                                               std::optional<std::uint64_t> timestamp = std::nullopt);
// 39 bytes: report id 1, the pressed-key bitmap (bit n is usage n + 1),
// a zero byte and the timestamp field of the clock now.
std::vector<std::uint8_t> buildMainKeyboardReport(const MainKeyboardBitmap& bitmap);

}  // namespace tolvane::quellink::hid
