#include "QuellinkError.h"

#include <fmt/format.h>

#include <stdexcept>

#include "DebugText.h"
#include "IoError.h"

namespace tolvane::quellink {

namespace {

using Kind = QuellinkError::Kind;

// The display text of a kind; "{}" where its value goes.
const char* displayPattern(Kind kind) {
    switch (kind) {
        case Kind::Socket: return "device socket io failed";
        case Kind::PemParseFailed: return "PEM parse failed";
        case Kind::Tls: return "TLS error";
        case Kind::TlsBuilderFailed: return "TLS verification build failed";
        case Kind::Timeout: return "Operation Timeout";
        case Kind::Plist: return "io on plist";
        case Kind::Utf8: return "can't convert bytes to utf8";
        case Kind::Utf8Error: return "failed to parse bytes as valid utf8";
        case Kind::Json: return "JSON serialization failed";
        case Kind::AddrParseError: return "cannot parse string as IpAddr";
        case Kind::NotEnoughBytes: return "not enough bytes";
        case Kind::IntegerOverflow: return "integer overflow";
        case Kind::Http: return "HTTP request failed: {}";
        case Kind::UnexpectedResponse: return "unexpected response from device: {}";
        case Kind::GetProhibited: return "this request was prohibited";
        case Kind::UnknownErrorType: return "unknown error `{}` returned from device";
        case Kind::InternalError: return "internal error";
        case Kind::SessionInactive: return "no SSL session is active";
        case Kind::InvalidHostID: return "device does not have pairing file";
        case Kind::NoEstablishedConnection: return "no established connection";
        case Kind::NotFound: return "not found";
        case Kind::ServiceNotFound: return "service not found";
        case Kind::DeviceNotFound: return "device not found";
        case Kind::DeviceLocked: return "device locked";
        case Kind::DeveloperModeNotEnabled: return "Developer mode is not enabled";
        case Kind::UnsupportedWatchKey: return "unsupported watch key";
        case Kind::MalformedCommand: return "malformed command";
        case Kind::CanceledByUser: return "canceled by user";
        case Kind::BadBuildManifest: return "bad build manifest";
        case Kind::ImageNotMounted: return "image not mounted";
        case Kind::FfiInvalidArg: return "invalid arguments were passed";
        case Kind::FfiInvalidString: return "invalid string was passed";
        case Kind::FfiBufferTooSmall: return "buffer passed is too small";
        case Kind::InvalidArgument: return "invalid argument passed";
        case Kind::CrashReportMoverBadResponse: return "crash report mover sent the wrong response";
        case Kind::ApplicationVerificationFailed: return "Application verification failed: {}";
        default: return "";
    }
}

std::string fill(const char* pattern, const std::string& value) {
    std::string text = pattern;
    auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// A lower layer's failure kept as the cause, with its own diagnostic form.
class LowerLayerError : public std::runtime_error {
public:
    LowerLayerError(std::string debug, const std::string& message)
        : std::runtime_error(message), debug(std::move(debug)) {}
    std::string debug;
};

ServiceError usbmuxdParts(const UsbmuxdError& e) {
    switch (e.kind) {
        case UsbmuxdErrorKind::ConnectionRefused: return {1, "ConnectionRefused", "device refused connection", {}};
        case UsbmuxdErrorKind::BadCommand: return {2, "BadCommand", "bad command", {}};
        case UsbmuxdErrorKind::BadDevice: return {3, "BadDevice", "bad device", {}};
        case UsbmuxdErrorKind::BadVersion: return {4, "BadVersion", "usb bad version", {}};
        case UsbmuxdErrorKind::MissingField:
            return {5, "MissingField", "request missing required field: " + e.value, debugQuoted(e.value)};
        case UsbmuxdErrorKind::UnexpectedFieldType:
            return {6, "UnexpectedFieldType", "request field had an unexpected type: " + e.value, debugQuoted(e.value)};
        case UsbmuxdErrorKind::UnknownMessageType:
            return {7, "UnknownMessageType", "unknown or unsupported MessageType: " + e.value, debugQuoted(e.value)};
    }
    return {};
}

ServiceError xpcParts(const XpcError& e) {
    auto n = std::to_string(e.number);
    switch (e.kind) {
        case XpcErrorKind::UnknownFrame: return {1, "UnknownFrame", "unknown http frame type: " + n, n};
        case XpcErrorKind::UnknownHttpSetting: return {2, "UnknownHttpSetting", "unknown http setting type: " + n, n};
        case XpcErrorKind::UninitializedStreamId: return {3, "UninitializedStreamId", "uninitialized stream ID", {}};
        case XpcErrorKind::UnknownXpcType: return {4, "UnknownXpcType", "unknown XPC type: " + n, n};
        case XpcErrorKind::MalformedXpc: return {5, "MalformedXpc", "malformed XPC message", {}};
        case XpcErrorKind::InvalidXpcMagic: return {6, "InvalidXpcMagic", "invalid XPC magic", {}};
        case XpcErrorKind::UnexpectedXpcVersion: return {7, "UnexpectedXpcVersion", "unexpected XPC version", {}};
        case XpcErrorKind::InvalidCString: return {8, "InvalidCString", "invalid C string", {}};
        case XpcErrorKind::HttpStreamReset: return {9, "HttpStreamReset", "stream reset", {}};
        case XpcErrorKind::HttpGoAway:
            return {10, "HttpGoAway", "go away packet received: " + e.text, debugQuoted(e.text)};
    }
    return {};
}

std::string nestedDebug(const ServiceError& e) {
    return e.valueDebug ? e.name + "(" + *e.valueDebug + ")" : e.name;
}

}  // namespace

struct QuellinkError::Parts {
    Kind kind;
    std::string display;
    std::string debug;
    std::string text;
    std::uint32_t subCode = 0;
    std::shared_ptr<const std::exception> cause;
    std::shared_ptr<const void> nested;
};

namespace {

QuellinkError::Parts parts(QuellinkError::Kind kind, std::string display, std::string debug, std::string text = {},
                           std::uint32_t subCode = 0, std::shared_ptr<const std::exception> cause = {},
                           std::shared_ptr<const void> nested = {}) {
    QuellinkError::Parts p;
    p.kind = kind;
    p.display = std::move(display);
    p.debug = std::move(debug);
    p.text = std::move(text);
    p.subCode = subCode;
    p.cause = std::move(cause);
    p.nested = std::move(nested);
    return p;
}

}  // namespace

QuellinkError::QuellinkError(Parts parts)
    : kind_(parts.kind),
      display_(std::move(parts.display)),
      debug_(std::move(parts.debug)),
      text_(std::move(parts.text)),
      subCode_(parts.subCode),
      cause_(std::move(parts.cause)),
      nested_(std::move(parts.nested)) {}

QuellinkError::QuellinkError(Kind kind) : QuellinkError(parts(kind, displayPattern(kind), kindName(kind), {})) {}

QuellinkError::QuellinkError(Kind kind, std::string text)
    : QuellinkError(parts(kind, fill(displayPattern(kind), text),
                          std::string(kindName(kind)) + "(" + debugQuoted(text) + ")", text)) {}

QuellinkError QuellinkError::socket(const IoError& error) {
    return QuellinkError(parts(Kind::Socket, displayPattern(Kind::Socket), "Socket(" + error.debugText() + ")",
                               error.what(), 0, std::make_shared<IoError>(error)));
}

QuellinkError QuellinkError::lowerLayer(Kind kind, std::string debug, std::string message) {
    auto text = message;
    auto debugForm = std::string(kindName(kind)) + "(" + debug + ")";
    return QuellinkError(parts(kind, displayPattern(kind), std::move(debugForm), std::move(text), 0,
                               std::make_shared<LowerLayerError>(std::move(debug), message)));
}

QuellinkError QuellinkError::utf8(std::vector<std::uint8_t> bytes) {
    auto debug = "Utf8(FromUtf8Error { bytes: " + debugBytes(bytes) + " })";
    return QuellinkError(parts(Kind::Utf8, displayPattern(Kind::Utf8), std::move(debug), {}, 0,
                               std::make_shared<LowerLayerError>("invalid utf-8", "invalid utf-8 sequence")));
}

QuellinkError QuellinkError::notEnoughBytes(std::size_t got, std::size_t expected) {
    return QuellinkError(parts(Kind::NotEnoughBytes, fmt::format("not enough bytes, expected {}, got {}", expected, got),
                               fmt::format("NotEnoughBytes({}, {})", got, expected)));
}

QuellinkError QuellinkError::ffiBufferTooSmall(std::size_t needed, std::size_t got) {
    return QuellinkError(parts(Kind::FfiBufferTooSmall,
                               fmt::format("buffer passed is too small - needs {}, got {}", needed, got),
                               fmt::format("FfiBufferTooSmall({}, {})", needed, got)));
}

QuellinkError QuellinkError::crashReportMoverBadResponse(std::vector<std::uint8_t> bytes) {
    return QuellinkError(parts(Kind::CrashReportMoverBadResponse, displayPattern(Kind::CrashReportMoverBadResponse),
                               "CrashReportMoverBadResponse(" + debugBytes(bytes) + ")"));
}

QuellinkError QuellinkError::usbmuxd(UsbmuxdError error) {
    auto described = usbmuxdParts(error);
    return QuellinkError(parts(Kind::Usbmuxd, described.display, "Usbmuxd(" + nestedDebug(described) + ")", error.value,
                               described.position, {}, std::make_shared<UsbmuxdError>(std::move(error))));
}

QuellinkError QuellinkError::heartbeat(HeartbeatError error) {
    bool sleepy = error == HeartbeatError::SleepyTime;
    return QuellinkError(parts(Kind::Heartbeat, sleepy ? "device went to sleep" : "heartbeat timeout",
                               sleepy ? "Heartbeat(SleepyTime)" : "Heartbeat(Timeout)", {},
                               static_cast<std::uint32_t>(error)));
}

QuellinkError QuellinkError::cdTunnel(CdTunnelError error) {
    switch (error) {
        case CdTunnelError::PacketTooShort:
            return QuellinkError(parts(Kind::CdTunnel, "CDTunnel packet too short", "CdTunnel(PacketTooShort)", {}, 1));
        case CdTunnelError::InvalidMagic:
            return QuellinkError(parts(Kind::CdTunnel, "CDTunnel packet invalid magic", "CdTunnel(InvalidMagic)", {}, 2));
        case CdTunnelError::SizeMismatch:
            break;
    }
    return QuellinkError(parts(Kind::CdTunnel, "proclaimed packet size does not match actual size",
                               "CdTunnel(SizeMismatch)", {}, 3));
}

QuellinkError QuellinkError::xpc(XpcError error) {
    auto described = xpcParts(error);
    return QuellinkError(parts(Kind::Xpc, described.display, "Xpc(" + nestedDebug(described) + ")", error.text,
                               described.position, {}, std::make_shared<XpcError>(std::move(error))));
}

QuellinkError QuellinkError::service(Kind kind, ServiceError error, std::shared_ptr<const std::exception> cause) {
    auto display = kind == Kind::Afc ? "afc error: " + error.display : error.display;
    auto subCode = error.position;
    if (kind == Kind::Afc) subCode = error.position <= 23 ? error.position : error.position - 6;
    return QuellinkError(parts(kind, std::move(display), std::string(kindName(kind)) + "(" + nestedDebug(error) + ")",
                               {}, subCode, std::move(cause)));
}

std::optional<UsbmuxdError> QuellinkError::usbmuxdError() const {
    if (kind_ != Kind::Usbmuxd || !nested_) return std::nullopt;
    return *static_cast<const UsbmuxdError*>(nested_.get());
}

std::optional<XpcError> QuellinkError::xpcError() const {
    if (kind_ != Kind::Xpc || !nested_) return std::nullopt;
    return *static_cast<const XpcError*>(nested_.get());
}

std::optional<QuellinkError> QuellinkError::fromDeviceErrorType(const std::string& error,
                                                                const PlistDictionary& answer) {
    if (error.find("NSDebugDescription=Canceled by user.") != std::string::npos)
        return QuellinkError(Kind::CanceledByUser);
    if (error.find("Developer mode is not enabled.") != std::string::npos)
        return QuellinkError(Kind::DeveloperModeNotEnabled);
    if (error == "DeviceLocked") return QuellinkError(Kind::DeviceLocked);
    if (error == "GetProhibited") return QuellinkError(Kind::GetProhibited);
    if (error == "InvalidHostID") return QuellinkError(Kind::InvalidHostID);
    if (error == "SessionInactive") return QuellinkError(Kind::SessionInactive);
    if (error == "MalformedCommand") return QuellinkError(Kind::MalformedCommand);
    if (error == "UnsupportedWatchKey") return QuellinkError(Kind::UnsupportedWatchKey);
    auto stringAt = [&](std::string_view key) -> std::optional<std::string> {
        auto value = answer.find(key);
        if (value && value->string()) return *value->string();
        return std::nullopt;
    };
    if (error == "InternalError") {
        auto detail = stringAt("DetailedError").value_or("No context");
        if (detail.find("There is no matching entry in the device map for") != std::string::npos)
            return QuellinkError(Kind::ImageNotMounted);
        return QuellinkError(Kind::InternalError, detail);
    }
    if (error == "ApplicationVerificationFailed")
        return QuellinkError(Kind::ApplicationVerificationFailed, stringAt("ErrorDescription").value_or("No context"));
    return std::nullopt;
}

const char* QuellinkError::kindName(Kind kind) noexcept {
    static const char* const names[] = {
        "Socket", "PemParseFailed", "Tls", "TlsBuilderFailed", "Timeout", "Plist", "Utf8", "Utf8Error", "Json",
        "AddrParseError", "NotEnoughBytes", "IntegerOverflow", "Http", "UnexpectedResponse", "GetProhibited",
        "UnknownErrorType", "InternalError", "SessionInactive", "InvalidHostID", "NoEstablishedConnection", "NotFound",
        "ServiceNotFound", "DeviceNotFound", "DeviceLocked", "DeveloperModeNotEnabled", "UnsupportedWatchKey",
        "MalformedCommand", "CanceledByUser", "BadBuildManifest", "ImageNotMounted", "FfiInvalidArg",
        "FfiInvalidString", "FfiBufferTooSmall", "InvalidArgument", "Heartbeat", "CdTunnel", "Usbmuxd",
        "RemotePairing", "Xpc", "Dvt", "Afc", "InstallationProxy", "CoreDevice", "Cryptexd",
        "CrashReportMoverBadResponse", "ApplicationVerificationFailed",
    };
    auto index = static_cast<int>(kind) - 1;
    if (index < 0 || index >= static_cast<int>(std::size(names))) return "Unknown";
    return names[index];
}

}  // namespace tolvane::quellink
