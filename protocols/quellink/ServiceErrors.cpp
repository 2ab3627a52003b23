#include "ServiceErrors.h"

#include <array>
#include <stdexcept>

#include "DebugText.h"

namespace tolvane::quellink {

namespace {

// A lower layer's failure held by a nested kind: what it says, and its own
// diagnostic form.
class ServiceWrappedCause : public std::runtime_error {
public:
    explicit ServiceWrappedCause(const WrappedFailure& failure)
        : std::runtime_error(failure.message), debug(failure.debug) {}
    std::string debug;
};

std::shared_ptr<const std::exception> serviceCauseOf(const WrappedFailure& failure) {
    return std::make_shared<ServiceWrappedCause>(failure);
}

std::string serviceQuoted(const std::string& text) { return debugQuoted(text); }

}  // namespace

QuellinkError dvtError(DvtError e) {
    auto n = std::to_string(e.number);
    ServiceError described;
    std::shared_ptr<const std::exception> cause;
    switch (e.kind) {
        case DvtErrorKind::NsKeyedArchiveError:
            described = {1, "NsKeyedArchiveError", "NSKeyedArchive error", e.failure.debug};
            cause = serviceCauseOf(e.failure);
            break;
        case DvtErrorKind::UnknownAuxValueType:
            described = {2, "UnknownAuxValueType", "Unknown aux value type: " + n, n};
            break;
        case DvtErrorKind::UnknownChannel: described = {3, "UnknownChannel", "unknown channel: " + n, n}; break;
        case DvtErrorKind::DisableMemoryLimitFailed:
            described = {4, "DisableMemoryLimitFailed", "disable memory limit failed", {}};
            break;
        case DvtErrorKind::InvalidXCTestRunnerEnvironment:
            described = {5, "InvalidXCTestRunnerEnvironment", "invalid XCTest runner environment: " + e.text,
                         serviceQuoted(e.text)};
            break;
    }
    return QuellinkError::service(QuellinkError::Kind::Dvt, std::move(described), std::move(cause));
}

QuellinkError coreDeviceError(CoreDeviceError e) {
    auto n = std::to_string(e.number);
    ServiceError described;
    switch (e.kind) {
        case CoreDeviceErrorKind::DeviceError:
            described = {1, "DeviceError", "device returned an error: " + e.text, serviceQuoted(e.text)};
            break;
        case CoreDeviceErrorKind::MissingField:
            described = {2, "MissingField", "device response missing required field `" + e.text + "`", serviceQuoted(e.text)};
            break;
        case CoreDeviceErrorKind::MalformedField:
            described = {3, "MalformedField", "device response field `" + e.text + "` had an unexpected type or shape",
                         serviceQuoted(e.text)};
            break;
        case CoreDeviceErrorKind::Negotiation:
            described = {4, "Negotiation", "media negotiation blob error: " + e.text, serviceQuoted(e.text)};
            break;
        case CoreDeviceErrorKind::TooManyTouchscreenContacts:
            described = {5, "TooManyTouchscreenContacts",
                         "touchscreen report has " + n + " contacts; at most 5 are supported", n};
            break;
        case CoreDeviceErrorKind::InvalidTouchscreenContactIdentity:
            described = {6, "InvalidTouchscreenContactIdentity", "touchscreen contact identity " + n + " is outside 0..5",
                         n};
            break;
        case CoreDeviceErrorKind::DuplicateTouchscreenContactIdentity:
            described = {7, "DuplicateTouchscreenContactIdentity", "touchscreen contact identity " + n + " is duplicated",
                         n};
            break;
        case CoreDeviceErrorKind::NoTouchscreenContacts:
            described = {8, "NoTouchscreenContacts", "multi-touch tap requires at least one contact", {}};
            break;
        case CoreDeviceErrorKind::InvalidArgument:
            described = {9, "InvalidArgument", "invalid argument: " + e.text, serviceQuoted(e.text)};
            break;
    }
    return QuellinkError::service(QuellinkError::Kind::CoreDevice, std::move(described));
}

QuellinkError cryptexdError(CryptexdError e) {
    ServiceError described;
    switch (e.kind) {
        case CryptexdErrorKind::RoutineFailed:
            // A variant with named fields: its whole diagnostic form is the name.
            described = {1,
                         "RoutineFailed { routine: " + serviceQuoted(e.text) + ", detail: " + serviceQuoted(e.detail) + " }",
                         "cryptexd routine `" + e.text + "` failed: " + e.detail,
                         {}};
            break;
        case CryptexdErrorKind::MissingField:
            described = {2, "MissingField", "cryptexd reply missing required field `" + e.text + "`", serviceQuoted(e.text)};
            break;
        case CryptexdErrorKind::MalformedNonce:
            described = {3, "MalformedNonce",
                         "cryptexd returned a malformed " + std::to_string(e.number) + "-byte nonce structure",
                         std::to_string(e.number)};
            break;
        case CryptexdErrorKind::BadDdiBundle:
            described = {4, "BadDdiBundle", "developer disk image bundle is unusable: " + e.text, serviceQuoted(e.text)};
            break;
    }
    return QuellinkError::service(QuellinkError::Kind::Cryptexd, std::move(described));
}

namespace {

struct AfcKind {
    AfcError error;
    const char* name;
    const char* message;
};

constexpr std::array<AfcKind, 31> afcKinds{{
    {AfcError::Success, "Success", "Success"},
    {AfcError::UnknownError, "UnknownError", "Unknown error"},
    {AfcError::OpHeaderInvalid, "OpHeaderInvalid", "Operation header invalid"},
    {AfcError::NoResources, "NoResources", "No resources available"},
    {AfcError::ReadError, "ReadError", "Read error"},
    {AfcError::WriteError, "WriteError", "Write error"},
    {AfcError::UnknownPacketType, "UnknownPacketType", "Unknown packet type"},
    {AfcError::InvalidArg, "InvalidArg", "Invalid argument"},
    {AfcError::ObjectNotFound, "ObjectNotFound", "Object not found"},
    {AfcError::ObjectIsDir, "ObjectIsDir", "Object is a directory"},
    {AfcError::PermDenied, "PermDenied", "Permission denied"},
    {AfcError::ServiceNotConnected, "ServiceNotConnected", "Service not connected"},
    {AfcError::OpTimeout, "OpTimeout", "Operation timed out"},
    {AfcError::TooMuchData, "TooMuchData", "Too much data"},
    {AfcError::EndOfData, "EndOfData", "End of data"},
    {AfcError::OpNotSupported, "OpNotSupported", "Operation not supported"},
    {AfcError::ObjectExists, "ObjectExists", "Object already exists"},
    {AfcError::ObjectBusy, "ObjectBusy", "Object is busy"},
    {AfcError::NoSpaceLeft, "NoSpaceLeft", "No space left"},
    {AfcError::OpWouldBlock, "OpWouldBlock", "Operation would block"},
    {AfcError::IoError, "IoError", "I/O error"},
    {AfcError::OpInterrupted, "OpInterrupted", "Operation interrupted"},
    {AfcError::OpInProgress, "OpInProgress", "Operation in progress"},
    {AfcError::InternalError, "InternalError", "Internal error"},
    {AfcError::MuxError, "MuxError", "Multiplexer error"},
    {AfcError::NoMem, "NoMem", "Out of memory"},
    {AfcError::NotEnoughData, "NotEnoughData", "Not enough data"},
    {AfcError::DirNotEmpty, "DirNotEmpty", "Directory not empty"},
    {AfcError::UnknownOpcode, "UnknownOpcode", "Unknown AFC opcode"},
    {AfcError::InvalidMagic, "InvalidMagic", "Invalid AFC magic"},
    {AfcError::MissingAttribute, "MissingAttribute", "Missing file attribute"},
}};

const AfcKind& afcKind(AfcError error) {
    for (const auto& kind : afcKinds)
        if (kind.error == error) return kind;
    return afcKinds[1];  // not reached: every enumerator is listed
}

}  // namespace

std::optional<AfcError> afcErrorFromCode(std::uint32_t code) {
    for (const auto& kind : afcKinds)
        if (static_cast<std::uint32_t>(kind.error) == code) return kind.error;
    return std::nullopt;
}

const char* afcErrorName(AfcError error) { return afcKind(error).name; }
const char* afcErrorMessage(AfcError error) { return afcKind(error).message; }

QuellinkError afcError(AfcError error) {
    ServiceError described{static_cast<std::uint32_t>(error), afcErrorName(error), afcErrorMessage(error), {}};
    return QuellinkError::service(QuellinkError::Kind::Afc, std::move(described), std::make_shared<AfcFailure>(error));
}

QuellinkError remotePairingError(RemotePairingError e) {
    ServiceError described;
    std::shared_ptr<const std::exception> cause;
    switch (e.kind) {
        case RemotePairingErrorKind::UnknownTlv: {
            auto n = std::to_string(e.tlvType);
            described = {1, "UnknownTlv", "Unknown TLV: " + n, n};
            break;
        }
        case RemotePairingErrorKind::MalformedTlv: described = {2, "MalformedTlv", "Malformed TLV", {}}; break;
        case RemotePairingErrorKind::PairingRejected:
            described = {3, "PairingRejected", "Pairing rejected: " + e.text, serviceQuoted(e.text)};
            break;
        case RemotePairingErrorKind::Base64DecodeError:
            described = {4, "Base64DecodeError", "Base64 decode error", e.failure.debug};
            cause = serviceCauseOf(e.failure);
            break;
        case RemotePairingErrorKind::PairVerifyFailed:
            described = {5, "PairVerifyFailed", "Pair verify failed", {}};
            break;
        case RemotePairingErrorKind::SrpAuthFailed: described = {6, "SrpAuthFailed", "SRP auth failed", {}}; break;
        case RemotePairingErrorKind::ChachaEncryption:
            described = {7, "ChachaEncryption", "Chacha encryption error", e.failure.debug};
            break;
    }
    return QuellinkError::service(QuellinkError::Kind::RemotePairing, std::move(described), std::move(cause));
}

QuellinkError installationProxyError(InstallationProxyError e) {
    if (e.kind == InstallationProxyErrorKind::OperationFailed)
        return QuellinkError::service(
            QuellinkError::Kind::InstallationProxy,
            {1, "OperationFailed", "installation proxy operation failed: " + e.text, serviceQuoted(e.text)});
    return QuellinkError::service(
        QuellinkError::Kind::InstallationProxy,
        {2, "MalformedPackageArchive", "malformed package archive: " + e.failure.message, e.failure.debug},
        serviceCauseOf(e.failure));
}

}  // namespace tolvane::quellink
