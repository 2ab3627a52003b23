#include <gtest/gtest.h>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {
namespace {

using Kind = QuellinkError::Kind;

TEST(QuellinkError, DisplayAndDiagnosticFormsNameTheKindAndItsValue) {
    struct Case {
        QuellinkError error;
        const char* display;
        const char* debug;
        std::uint32_t subCode;
    };
    const Case cases[] = {
        {QuellinkError::notEnoughBytes(3, 16), "not enough bytes, expected 16, got 3", "NotEnoughBytes(3, 16)", 0},
        {QuellinkError(Kind::InternalError, "the detail"), "internal error", "InternalError(\"the detail\")", 0},
        {QuellinkError::unexpectedResponse("missing Value in GetValue response"),
         "unexpected response from device: missing Value in GetValue response",
         "UnexpectedResponse(\"missing Value in GetValue response\")", 0},
        {QuellinkError(Kind::DeviceLocked), "device locked", "DeviceLocked", 0},
        {QuellinkError(Kind::ApplicationVerificationFailed, ""), "Application verification failed: ",
         "ApplicationVerificationFailed(\"\")", 0},
        {QuellinkError::usbmuxd({UsbmuxdErrorKind::BadDevice, {}}), "bad device", "Usbmuxd(BadDevice)", 3},
        {QuellinkError::usbmuxd({UsbmuxdErrorKind::UnknownMessageType, "Odd"}),
         "unknown or unsupported MessageType: Odd", "Usbmuxd(UnknownMessageType(\"Odd\"))", 7},
        {QuellinkError::cdTunnel(CdTunnelError::PacketTooShort), "CDTunnel packet too short",
         "CdTunnel(PacketTooShort)", 1},
        {QuellinkError::heartbeat(HeartbeatError::SleepyTime), "device went to sleep", "Heartbeat(SleepyTime)", 1},
        {QuellinkError::xpc({XpcErrorKind::UnknownFrame, 12, {}}), "unknown http frame type: 12",
         "Xpc(UnknownFrame(12))", 1},
        {QuellinkError(Kind::Timeout), "Operation Timeout", "Timeout", 0},
        {QuellinkError::socket(IoError(IoError::Kind::Other, "adapter closed")), "device socket io failed",
         "Socket(Custom { kind: Other, error: \"adapter closed\" })", 0},
        {QuellinkError::socket(IoError::fromErrno(32)), "device socket io failed",
         "Socket(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_STREQ(c.error.what(), c.display);
        EXPECT_EQ(c.error.debugText(), c.debug);
        EXPECT_EQ(c.error.subCode(), c.subCode);
    }
}

TEST(QuellinkError, DeviceErrorStringsBecomeKinds) {
    PlistDictionary none;
    PlistDictionary detailed;
    detailed.set("DetailedError", PropertyList(std::string("There is no matching entry in the device map for /x")));
    PlistDictionary numericDetail;
    numericDetail.set("DetailedError", PropertyList(std::int64_t(3)));
    struct Case {
        const char* error;
        const PlistDictionary* answer;
        std::optional<const char*> debug;
    };
    const Case cases[] = {
        {"DeviceLocked", &none, "DeviceLocked"},
        {"DeviceLocked ", &none, std::nullopt},
        {"devicelocked", &none, std::nullopt},
        {"x NSDebugDescription=Canceled by user. Developer mode is not enabled. y", &none, "CanceledByUser"},
        {"InternalError", &none, "InternalError(\"No context\")"},
        {"InternalError", &detailed, "ImageNotMounted"},
        {"InternalError", &numericDetail, "InternalError(\"No context\")"},
        {"InvalidHostID", &none, "InvalidHostID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto kind = QuellinkError::fromDeviceErrorType(c.error, *c.answer);
        ASSERT_EQ(kind.has_value(), c.debug.has_value());
        if (kind) { EXPECT_EQ(kind->debugText(), *c.debug); }
    }
}

}  // namespace
}  // namespace tolvane::quellink
