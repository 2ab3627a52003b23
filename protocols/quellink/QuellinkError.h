#pragma once
// The device protocol library's one error type: a closed list of kinds, some
// with a value. what() is the kind's display text; debugText() its
// diagnostic form, which names the kind (DeviceLocked,
// UnexpectedResponse("missing Value in GetValue response"),
// NotEnoughBytes(3, 16), Usbmuxd(BadDevice), Socket(Os { code: 32, ... })).
// The bridge puts the diagnostic form into its failure texts and classifies
// failures by kind, so both forms are interface.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

class IoError;

// The nested errors of the transport, each a closed list in this order.
enum class UsbmuxdErrorKind {
    ConnectionRefused = 1,
    BadCommand,
    BadDevice,
    BadVersion,
    MissingField,         // field name
    UnexpectedFieldType,  // field name
    UnknownMessageType,   // the message type received
};
struct UsbmuxdError {
    UsbmuxdErrorKind kind;
    std::string value;  // for the three kinds with one
};

enum class HeartbeatError { SleepyTime = 1, Timeout };
enum class CdTunnelError { PacketTooShort = 1, InvalidMagic, SizeMismatch };

enum class XpcErrorKind {
    UnknownFrame = 1,    // 8-bit frame type
    UnknownHttpSetting,  // 16-bit setting id
    UninitializedStreamId,
    UnknownXpcType,  // 32-bit type tag
    MalformedXpc,
    InvalidXpcMagic,
    UnexpectedXpcVersion,
    InvalidCString,
    HttpStreamReset,
    HttpGoAway,  // text
};
struct XpcError {
    XpcErrorKind kind;
    std::uint64_t number = 0;  // UnknownFrame, UnknownHttpSetting, UnknownXpcType
    std::string text;          // HttpGoAway
};

// A kind of one of the services' own closed lists (remote pairing,
// installation proxy, DTX, AFC, CoreDevice, cryptexd): where it stands in
// its list, its name, its display text and the diagnostic form of its value.
struct ServiceError {
    std::uint32_t position = 0;  // 1-based; for AFC the status code itself
    std::string name;
    std::string display;
    std::optional<std::string> valueDebug;
};

class QuellinkError : public std::exception {
public:
    enum class Kind {
        Socket = 1,
        PemParseFailed,
        Tls,
        TlsBuilderFailed,
        Timeout,
        Plist,
        Utf8,
        Utf8Error,
        Json,
        AddrParseError,
        NotEnoughBytes,
        IntegerOverflow,
        Http,
        UnexpectedResponse,
        GetProhibited,
        UnknownErrorType,
        InternalError,
        SessionInactive,
        InvalidHostID,
        NoEstablishedConnection,
        NotFound,
        ServiceNotFound,
        DeviceNotFound,
        DeviceLocked,
        DeveloperModeNotEnabled,
        UnsupportedWatchKey,
        MalformedCommand,
        CanceledByUser,
        BadBuildManifest,
        ImageNotMounted,
        FfiInvalidArg,
        FfiInvalidString,
        FfiBufferTooSmall,
        InvalidArgument,
        Heartbeat,
        CdTunnel,
        Usbmuxd,
        RemotePairing,
        Xpc,
        Dvt,
        Afc,
        InstallationProxy,
        CoreDevice,
        Cryptexd,
        CrashReportMoverBadResponse,
        ApplicationVerificationFailed,
    };

    // A kind without a value.
    explicit QuellinkError(Kind kind);
    // A kind with a text: Http, UnexpectedResponse, UnknownErrorType,
    // InternalError, ApplicationVerificationFailed.
    QuellinkError(Kind kind, std::string text);

    static QuellinkError socket(const IoError& error);
    // A lower layer's failure: PemParseFailed, Tls, TlsBuilderFailed, Plist,
    // Json, AddrParseError. `debug` is its diagnostic form, `message` what it
    // says; it becomes the cause.
    static QuellinkError lowerLayer(Kind kind, std::string debug, std::string message);
    // Bytes that are no UTF-8 text.
    static QuellinkError utf8(std::vector<std::uint8_t> bytes);
    static QuellinkError notEnoughBytes(std::size_t got, std::size_t expected);
    static QuellinkError ffiBufferTooSmall(std::size_t needed, std::size_t got);
    static QuellinkError crashReportMoverBadResponse(std::vector<std::uint8_t> bytes);
    static QuellinkError usbmuxd(UsbmuxdError error);
    static QuellinkError heartbeat(HeartbeatError error);
    static QuellinkError cdTunnel(CdTunnelError error);
    static QuellinkError xpc(XpcError error);
    // RemotePairing, InstallationProxy, Dvt, Afc, CoreDevice, Cryptexd.
    static QuellinkError service(Kind kind, ServiceError error, std::shared_ptr<const std::exception> cause = {});

    // Shorthands for the kinds every layer raises.
    static QuellinkError unexpectedResponse(std::string text) {
        return QuellinkError(Kind::UnexpectedResponse, std::move(text));
    }

    Kind kind() const noexcept { return kind_; }
    // The display text.
    const char* what() const noexcept override { return display_.c_str(); }
    std::string debugText() const { return debug_; }
    // The text a kind with one holds (UnknownErrorType's, for instance).
    const std::string& text() const noexcept { return text_; }
    // Tells apart the nested kinds of a wrapping kind; 0 for the others.
    std::uint32_t subCode() const noexcept { return subCode_; }
    // The next error in the chain, or null.
    const std::exception* cause() const noexcept { return cause_.get(); }
    // The held nested error of Usbmuxd, CdTunnel, Heartbeat and Xpc.
    std::optional<UsbmuxdError> usbmuxdError() const;
    std::optional<XpcError> xpcError() const;

    // The kind a device's "Error" string stands for, given the whole answer;
    // nothing for a string it doesn't know.
    static std::optional<QuellinkError> fromDeviceErrorType(const std::string& error, const PlistDictionary& answer);

    static const char* kindName(Kind kind) noexcept;

    // How the factories build one.
    struct Parts;
    explicit QuellinkError(Parts parts);

private:

    Kind kind_;
    std::string display_;
    std::string debug_;
    std::string text_;
    std::uint32_t subCode_ = 0;
    std::shared_ptr<const std::exception> cause_;
    std::shared_ptr<const void> nested_;
};

}  // namespace tolvane::quellink
