#include "HidReports.h"

#include <chrono>

#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::hid {

namespace {

constexpr std::uint64_t timestampMask = (std::uint64_t{1} << 48) - 1;

void putLe16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

QuellinkError contactsError(CoreDeviceErrorKind kind, std::uint64_t number = 0) {
    return coreDeviceError(CoreDeviceError{kind, {}, number});
}

// The multitouch layout's frame: id 9, the count, the constant 5, the
// constant 2 at 40 and the timestamp at 44.
std::vector<std::uint8_t> touchFrame(std::uint8_t count, std::optional<std::uint64_t> timestamp) {
    std::vector<std::uint8_t> report(multitouchReportSize, 0);
    report[0] = 9;
    report[1] = count;
    report[2] = 5;
    putLe32(report.data() + 40, 2);
    writeReportTimestamp(std::span<std::uint8_t, 8>(report.data() + 44, 8), timestamp.value_or(reportTimestampNow()));
    return report;
}

void putContact(std::vector<std::uint8_t>& report, std::size_t slot, std::uint8_t state, std::uint16_t x,
                std::uint16_t y) {
    std::uint8_t* at = report.data() + 3 + 5 * slot;
    at[0] = state;
    putLe16(at + 1, x);
    putLe16(at + 3, y);
}

}  // namespace

std::uint64_t reportTimestampNow() {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    if (sinceEpoch.count() < 0) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000u + static_cast<std::uint64_t>(nanos.count());
}

void writeReportTimestamp(std::span<std::uint8_t, 8> out, std::uint64_t nanoseconds) {
    std::uint64_t value = nanoseconds & timestampMask;
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<TouchscreenContact> multitapContacts(std::span<const std::pair<std::uint16_t, std::uint16_t>> points) {
    if (points.empty()) throw contactsError(CoreDeviceErrorKind::NoTouchscreenContacts);
    if (points.size() > maxTouchscreenContacts)
        throw contactsError(CoreDeviceErrorKind::TooManyTouchscreenContacts, points.size());
    std::vector<TouchscreenContact> contacts;
    contacts.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        contacts.push_back({static_cast<std::uint8_t>(i), true, points[i].first, points[i].second});
    return contacts;
}

std::vector<std::uint8_t> buildMultitouchReport(std::span<const TouchscreenContact> contacts,
                                                std::optional<std::uint64_t> timestamp) {
    if (contacts.size() > maxTouchscreenContacts)
        throw contactsError(CoreDeviceErrorKind::TooManyTouchscreenContacts, contacts.size());
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        std::uint8_t identity = contacts[i].identity;
        if (identity >= maxTouchscreenContacts)
            throw contactsError(CoreDeviceErrorKind::InvalidTouchscreenContactIdentity, identity);
        for (std::size_t earlier = 0; earlier < i; ++earlier)
            if (contacts[earlier].identity == identity)
                throw contactsError(CoreDeviceErrorKind::DuplicateTouchscreenContactIdentity, identity);
    }
    auto report = touchFrame(static_cast<std::uint8_t>(contacts.size()), timestamp);
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const TouchscreenContact& contact = contacts[i];
        auto state = static_cast<std::uint8_t>(contact.identity | (contact.touching ? 0xC0 : 0));
        putContact(report, i, state, contact.x, contact.y);
    }
    return report;
}

std::vector<std::uint8_t> buildTouchscreenReport(std::uint8_t state, std::uint16_t x, std::uint16_t y,
                                                 std::optional<std::uint64_t> timestamp) {
    auto report = touchFrame(1, timestamp);
    putContact(report, 0, state, x, y);
    return report;
}

std::vector<std::uint8_t> buildDigitizerReport(std::uint32_t first, std::uint32_t second,
                                               std::optional<std::uint64_t> timestamp) {
    std::vector<std::uint8_t> report(digitizerReportSize, 0);
    report[0] = 0x13;
    putLe32(report.data() + 1, first);
    putLe32(report.data() + 5, second);
    writeReportTimestamp(std::span<std::uint8_t, 8>(report.data() + 11, 8), timestamp.value_or(reportTimestampNow()));
    return report;
}

std::vector<std::uint8_t> buildMainKeyboardReport(const MainKeyboardBitmap& bitmap) {
    std::vector<std::uint8_t> report(mainKeyboardReportSize, 0);
    report[0] = 1;
    std::copy(bitmap.begin(), bitmap.end(), report.begin() + 1);
    writeReportTimestamp(std::span<std::uint8_t, 8>(report.data() + 31, 8), reportTimestampNow());
    return report;
}

}  // namespace tolvane::quellink::hid
