#pragma once
// The services' own error lists, each carried inside the library error by
// its wrapping kind (Dvt, CoreDevice, Cryptexd, Afc, RemotePairing,
// InstallationProxy): the wrapping kind shows the nested error's display
// text (Afc with "afc error: " before it), its diagnostic form is the kind's
// name with the nested error's diagnostic form in parentheses, and its
// sub-code is the nested kind's place in its list.
#include <cstdint>
#include <optional>
#include <string>

#include "QuellinkError.h"

namespace tolvane::quellink {

// A lower layer's failure that a nested kind wraps (the keyed-archive
// decoder's, the zip reader's, the base64 decoder's, the cipher's).
struct WrappedFailure {
    std::string debug;    // its diagnostic form
    std::string message;  // what it says
};

// The DTX services.
enum class DvtErrorKind {
    NsKeyedArchiveError = 1,         // wraps the decoder's failure
    UnknownAuxValueType,             // 32-bit word
    UnknownChannel,                  // 32-bit code
    DisableMemoryLimitFailed,
    InvalidXCTestRunnerEnvironment,  // text
};
struct DvtError {
    DvtErrorKind kind;
    std::uint32_t number = 0;
    std::string text;
    WrappedFailure failure;
};
QuellinkError dvtError(DvtError error);

// The CoreDevice service clients.
enum class CoreDeviceErrorKind {
    DeviceError = 1,                      // text
    MissingField,                         // field name
    MalformedField,                       // field name
    Negotiation,                          // text
    TooManyTouchscreenContacts,           // count
    InvalidTouchscreenContactIdentity,    // 8-bit identity
    DuplicateTouchscreenContactIdentity,  // 8-bit identity
    NoTouchscreenContacts,
    InvalidArgument,  // text
};
struct CoreDeviceError {
    CoreDeviceErrorKind kind;
    std::string text;
    std::uint64_t number = 0;
};
QuellinkError coreDeviceError(CoreDeviceError error);

// The cryptexd client.
enum class CryptexdErrorKind {
    RoutineFailed = 1,  // routine, detail
    MissingField,       // field name
    MalformedNonce,     // byte count
    BadDdiBundle,       // reason
};
struct CryptexdError {
    CryptexdErrorKind kind;
    std::string text;    // routine, field name or reason
    std::string detail;  // RoutineFailed
    std::uint64_t number = 0;
};
QuellinkError cryptexdError(CryptexdError error);

// The AFC file service: one kind per status code, 0 to 23 and 30 to 36.
enum class AfcError : std::uint32_t {
    Success = 0,
    UnknownError = 1,
    OpHeaderInvalid = 2,
    NoResources = 3,
    ReadError = 4,
    WriteError = 5,
    UnknownPacketType = 6,
    InvalidArg = 7,
    ObjectNotFound = 8,
    ObjectIsDir = 9,
    PermDenied = 10,
    ServiceNotConnected = 11,
    OpTimeout = 12,
    TooMuchData = 13,
    EndOfData = 14,
    OpNotSupported = 15,
    ObjectExists = 16,
    ObjectBusy = 17,
    NoSpaceLeft = 18,
    OpWouldBlock = 19,
    IoError = 20,
    OpInterrupted = 21,
    OpInProgress = 22,
    InternalError = 23,
    MuxError = 30,
    NoMem = 31,
    NotEnoughData = 32,
    DirNotEmpty = 33,
    UnknownOpcode = 34,
    InvalidMagic = 35,
    MissingAttribute = 36,
};
// The kind of a status code; nothing for the undefined ones (24 to 29, 37
// and above).
std::optional<AfcError> afcErrorFromCode(std::uint32_t code);
// Its diagnostic form, the kind's name ("OpHeaderInvalid").
const char* afcErrorName(AfcError error);
// Its display text ("Operation header invalid").
const char* afcErrorMessage(AfcError error);
// The Afc kind; its cause is the AfcError (an AfcFailure).
QuellinkError afcError(AfcError error);

// The cause of an Afc error.
class AfcFailure : public std::exception {
public:
    explicit AfcFailure(AfcError error) : error_(error) {}
    AfcError error() const noexcept { return error_; }
    const char* what() const noexcept override { return afcErrorMessage(error_); }

private:
    AfcError error_;
};

// The remote pairing protocol.
enum class RemotePairingErrorKind {
    UnknownTlv = 1,     // 8-bit TLV type
    MalformedTlv,
    PairingRejected,    // text
    Base64DecodeError,  // wraps the decoder's failure, which is the cause
    PairVerifyFailed,
    SrpAuthFailed,
    ChachaEncryption,  // wraps the cipher's failure
};
struct RemotePairingError {
    RemotePairingErrorKind kind;
    std::uint8_t tlvType = 0;
    std::string text;
    WrappedFailure failure;
};
QuellinkError remotePairingError(RemotePairingError error);

// The installation proxy.
enum class InstallationProxyErrorKind {
    OperationFailed = 1,      // text
    MalformedPackageArchive,  // wraps the zip reader's failure, which is the cause
};
struct InstallationProxyError {
    InstallationProxyErrorKind kind;
    std::string text;
    WrappedFailure failure;
};
QuellinkError installationProxyError(InstallationProxyError error);

}  // namespace tolvane::quellink
