/*
 * Turns failure texts and library errors into the TB_FAILURE_ codes, and those codes into
 * decisions. Texts are matched by case-sensitive substring search and library errors by their
 * kind. A failed stream start passes through classify, and a busy result takes its message from
 * the description inside the text. The table of busy sentences serves both the code and the
 * activity in the busy event, so the two stay in step.
 */
#include "FailureVocabulary.h"

#include <array>

#include <nlohmann/json.hpp>

#include "ErrorDescription.h"
#include "protocols/quellink/QuellinkError.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::session {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The device's own sentences for "busy", with the activity each names.
struct BusyReason {
    std::string_view sentence;
    std::string_view activity;
};
// Searched from the top, and the first hit names the activity: a text holding both the call
// sentence and the last one reports "call".
constexpr std::array<BusyReason, 4> busyReasons{{
    {"The device microphone or camera is currently in use.", "camera_or_microphone"},
    {"A phone or VoIP call is currently in progress on the device.", "call"},
    {"The personal assistant is currently active on the device.", "assistant"},
    {"Remote device control is not currently allowed.", "other"},
}};

}  // namespace

bool isDisconnect(std::string_view error) {
    return error.find("Broken") != std::string_view::npos || error.find("NotConnected") != std::string_view::npos ||
           error.find("Socket") != std::string_view::npos;
}

std::int64_t classify(std::string_view text) {
    // Both parts must be present, as the number alone could come from another error domain. The
    // busy rules run first, so a text that also contains "9021" still counts as busy.
    if (contains(text, "com.apple.dt.CoreDeviceError") && contains(text, "Integer(9022)")) return TB_FAILURE_BUSY;
    for (const auto& reason : busyReasons)
        if (contains(text, reason.sentence)) return TB_FAILURE_BUSY;
    if (contains(text, "9021") || contains(text, "requires iOS 27")) return TB_FAILURE_SYSTEM_TOO_OLD;
    if (contains(text, "DeviceLocked") || contains(text, "PasswordProtected")) return TB_FAILURE_LOCKED;
    if (contains(text, "DeveloperModeNotEnabled") || contains(text, "Developer mode is not enabled"))
        return TB_FAILURE_DEVELOPER_MODE_OFF;
    return TB_FAILURE_OTHER;
}

// For an unknown error type the whole text must equal the name, unlike the substring search in
// classify.
std::optional<std::int64_t> issueCode(const quellink::QuellinkError& error) {
    using Kind = quellink::QuellinkError::Kind;
    switch (error.kind()) {
        case Kind::UnknownErrorType:
            if (error.text() == "PasswordProtected") return TB_FAILURE_LOCKED;
            if (error.text() == "UserDeniedPairing" || error.text() == "PairingDialogResponsePending")
                return TB_FAILURE_NOT_TRUSTED;
            return std::nullopt;
        case Kind::InvalidHostID: return TB_FAILURE_NOT_TRUSTED;
        case Kind::DeviceLocked: return TB_FAILURE_LOCKED;
        case Kind::DeveloperModeNotEnabled: return TB_FAILURE_DEVELOPER_MODE_OFF;
        default: return std::nullopt;
    }
}

StartFailure startError(std::string_view text) {
    auto code = classify(text);
    if (code != TB_FAILURE_BUSY) return {code, std::string(text)};
    // Without a readable description the message falls back to the general busy sentence, so it
    // never shows the raw dictionary text.
    return {code, requests::errorDescription(text).value_or("Remote device control is not currently allowed.")};
}

std::string busyEvent(std::string_view text) {
    std::string_view activity = "other";
    // The last sentence ("remote control not allowed") is "other" as well.
    for (const auto& reason : busyReasons) {
        if (contains(text, reason.sentence)) {
            activity = reason.activity;
            break;
        }
    }
    nlohmann::json event = {{"activity", activity}, {"reason", std::string(text)}};
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw on such bytes.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A code not listed here counts as retryable, busy and other included.
bool mayRetry(std::int64_t code) {
    switch (code) {
        case TB_FAILURE_SYSTEM_TOO_OLD:
        case TB_FAILURE_LOCKED:
        case TB_FAILURE_NOT_TRUSTED:
        case TB_FAILURE_DEVELOPER_MODE_OFF:
        case TB_FAILURE_DISK_IMAGE: return false;
        default: return true;
    }
}

}  // namespace tolvane::bridge::session
