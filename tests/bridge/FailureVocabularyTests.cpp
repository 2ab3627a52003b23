/*
 * Checks by table how a device's failures become the numeric codes, messages and retry decisions
 * that a session reports. Raw text goes through classify, whose rules are tried in order, while
 * typed errors go through issueCode, which may give no code. Both use the same numbers, for
 * example 8 for a locked device and 10 for developer mode being off. startError pairs a code with
 * a message, busyEvent turns a busy text into JSON, and mayRetry decides from the code alone. The
 * last test covers errorDescription, which digs the readable sentence out of an error's debug
 * text.
 */
#include <gtest/gtest.h>

#include "ErrorDescription.h"
#include "FailureVocabulary.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {
namespace {

using quellink::QuellinkError;
using Kind = QuellinkError::Kind;

// The order of the rules matters when a text matches more than one: "9021 DeviceLocked" gives 4,
// not the 8 that DeviceLocked gives by itself.
TEST(FailureVocabulary, ClassifyTakesTheFirstRuleThatMatches) {
    struct Case {
        std::string text;
        std::int64_t code;
    };
    // Matching looks for a part of the text and minds upper and lower case, so "devicelocked"
    // falls through to 5, the code for whatever no rule knows, the empty text included. The number
    // 9022 counts only together with its domain, while 9021 gives 4 without one.
    const std::vector<Case> cases = {
        {"CoreDevice(DeviceError(\"domain: String(\\\"com.apple.dt.CoreDeviceError\\\"), code: Integer(9022)\"))", 11},
        {"com.apple.dt.CoreDeviceError Integer(9021)", 4},
        {"The device microphone or camera is currently in use.", 11},
        {"x A phone or VoIP call is currently in progress on the device. y", 11},
        {"The personal assistant is currently active on the device.", 11},
        {"Remote device control is not currently allowed.", 11},
        {"9021 DeviceLocked", 4},
        {"this feature requires iOS 27", 4},
        {"lockdown: DeviceLocked", 8},
        {"UnknownErrorType(\"PasswordProtected\")", 8},
        {"devicelocked", 5},
        {"DeveloperModeNotEnabled", 10},
        {"Developer mode is not enabled.", 10},
        {"Integer(9022) without its domain", 5},
        {"", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(session::classify(c.text), c.code) << c.text;
}

// Stricter than classify: the text of an unknown error type must match as a whole, so
// "PasswordProtected and more" has no code. The kind matters too, as the same word in an
// unexpected response gives none.
TEST(FailureVocabulary, IssueCodeNamesOnlyTheUserFacingLockdownErrors) {
    struct Case {
        QuellinkError error;
        std::optional<std::int64_t> code;
    };
    const std::vector<Case> cases = {
        {QuellinkError(Kind::UnknownErrorType, "PasswordProtected"), 8},
        {QuellinkError(Kind::UnknownErrorType, "UserDeniedPairing"), 9},
        {QuellinkError(Kind::UnknownErrorType, "PairingDialogResponsePending"), 9},
        {QuellinkError(Kind::UnknownErrorType, "PasswordProtected and more"), std::nullopt},
        {QuellinkError(Kind::UnknownErrorType, "Whatever"), std::nullopt},
        {QuellinkError(Kind::InvalidHostID), 9},
        {QuellinkError(Kind::DeviceLocked), 8},
        {QuellinkError(Kind::DeveloperModeNotEnabled), 10},
        {QuellinkError(Kind::SessionInactive), std::nullopt},
        {QuellinkError(Kind::UnexpectedResponse, "PasswordProtected"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session::issueCode(c.error), c.code) << c.error.debugText();
}

// For code 11 the message is rewritten: a call becomes the general sentence about remote control,
// and a description wrapped in debug text is taken out of its wrapping. Other failures keep their
// text unchanged.
TEST(FailureVocabulary, StartErrorGivesBusyFailuresAReadableMessage) {
    using session::StartFailure;
    EXPECT_EQ(session::startError("A phone or VoIP call is currently in progress on the device."),
              (StartFailure{11, "Remote device control is not currently allowed."}));
    EXPECT_EQ(session::startError("CoreDevice(DeviceError(\"{NSLocalizedDescription: String(\\\"The device microphone or "
                                  "camera is currently in use.\\\")}\"))"),
              (StartFailure{11, "The device microphone or camera is currently in use."}));
    EXPECT_EQ(session::startError("DeviceLocked"), (StartFailure{8, "DeviceLocked"}));
    EXPECT_EQ(session::startError("stream refused"), (StartFailure{5, "stream refused"}));
}

// The activity is found by a phrase anywhere in the text, but the reason carries the whole text,
// including the leading "x" of the assistant case.
TEST(FailureVocabulary, BusyEventNamesTheActivity) {
    EXPECT_EQ(session::busyEvent("A phone or VoIP call is currently in progress on the device."),
              "{\"activity\":\"call\",\"reason\":\"A phone or VoIP call is currently in progress on the device.\"}");
    EXPECT_EQ(session::busyEvent("The device microphone or camera is currently in use."),
              "{\"activity\":\"camera_or_microphone\",\"reason\":\"The device microphone or camera is currently in "
              "use.\"}");
    EXPECT_EQ(session::busyEvent("x The personal assistant is currently active on the device."),
              "{\"activity\":\"assistant\",\"reason\":\"x The personal assistant is currently active on the device.\"}");
    // A text without a known phrase still gives an event, with the activity "other", and its
    // quotes are escaped to keep the JSON valid.
    EXPECT_EQ(session::busyEvent("said \"no\""), "{\"activity\":\"other\",\"reason\":\"said \\\"no\\\"\"}");
}

TEST(FailureVocabulary, DiskImageAndStreamFailuresRetryUnlessTheDeviceRefused) {
    // Of the codes 2 to 12, these five rule out a retry. A busy device, code 11, may be tried
    // again.
    for (std::int64_t code = 2; code <= 12; ++code) {
        bool refused = code == 4 || code == 8 || code == 9 || code == 10 || code == 12;
        EXPECT_EQ(session::mayRetry(code), !refused) << code;
    }
}

TEST(ErrorDescription, ReadsTheDescriptionOutOfADeviceErrorsDebugText) {
    struct Case {
        std::string text;
        std::optional<std::string> description;
    };
    // The localized description is preferred and the debug one is the fallback, also when the
    // first key holds something other than a string, as with Integer(3). Quotes may be plain or
    // escaped with a backslash. A string that never closes gives nothing rather than a cut-off
    // sentence.
    const std::vector<Case> cases = {
        {"DeviceError(\"{NSLocalizedDescription: String(\\\"Remote control is off.\\\"), NSDebugDescription: "
         "String(\\\"debug\\\")}\")",
         "Remote control is off."},
        {"{NSLocalizedDescription: String(\"short marker\")}", "short marker"},
        {"NSLocalizedDescription: Integer(3), later NSDebugDescription: String(\"word\")", "word"},
        {"NSDebugDescription: String(\\\"only debug\\\")", "only debug"},
        {"NSLocalizedDescription: String(\"never closed", std::nullopt},
        {"no keys here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(requests::errorDescription(c.text), c.description) << c.text;
}

}  // namespace
}  // namespace tolvane::bridge
