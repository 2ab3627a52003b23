#include <gtest/gtest.h>

#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink {
namespace {

struct Expected {
    QuellinkError error;
    QuellinkError::Kind kind;
    std::string display;
    std::string debug;
    std::uint32_t subCode;
};

void check(const std::vector<Expected>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
        EXPECT_EQ(std::string(c.error.what()), c.display);
        EXPECT_EQ(c.error.debugText(), c.debug);
        EXPECT_EQ(c.error.subCode(), c.subCode) << c.debug;
    }
}

using Kind = QuellinkError::Kind;

TEST(ServiceErrors, DtxErrors) {
    check({
        {dvtError({DvtErrorKind::NsKeyedArchiveError, 0, {}, {"MissingKey(\"$top\")", "no $top"}}), Kind::Dvt,
         "NSKeyedArchive error", "Dvt(NsKeyedArchiveError(MissingKey(\"$top\")))", 1},
        {dvtError({DvtErrorKind::UnknownAuxValueType, 77, {}, {}}), Kind::Dvt, "Unknown aux value type: 77",
         "Dvt(UnknownAuxValueType(77))", 2},
        {dvtError({DvtErrorKind::UnknownChannel, 4294967295u, {}, {}}), Kind::Dvt, "unknown channel: 4294967295",
         "Dvt(UnknownChannel(4294967295))", 3},
        {dvtError({DvtErrorKind::DisableMemoryLimitFailed, 0, {}, {}}), Kind::Dvt, "disable memory limit failed",
         "Dvt(DisableMemoryLimitFailed)", 4},
        {dvtError({DvtErrorKind::InvalidXCTestRunnerEnvironment, 0, "no \"HOME\"", {}}), Kind::Dvt,
         "invalid XCTest runner environment: no \"HOME\"", "Dvt(InvalidXCTestRunnerEnvironment(\"no \\\"HOME\\\"\"))",
         5},
    });
    // Only the first kind has a cause: the decoder's failure.
    auto wrapped = dvtError({DvtErrorKind::NsKeyedArchiveError, 0, {}, {"X", "no $top"}});
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_STREQ(wrapped.cause()->what(), "no $top");
    EXPECT_EQ(dvtError({DvtErrorKind::UnknownChannel, 1, {}, {}}).cause(), nullptr);
}

TEST(ServiceErrors, CoreDeviceAndCryptexdErrors) {
    check({
        {coreDeviceError({CoreDeviceErrorKind::DeviceError, "oops", 0}), Kind::CoreDevice,
         "device returned an error: oops", "CoreDevice(DeviceError(\"oops\"))", 1},
        {coreDeviceError({CoreDeviceErrorKind::MissingField, "CoreDevice.output", 0}), Kind::CoreDevice,
         "device response missing required field `CoreDevice.output`", "CoreDevice(MissingField(\"CoreDevice.output\"))",
         2},
        {coreDeviceError({CoreDeviceErrorKind::MalformedField, "(root)", 0}), Kind::CoreDevice,
         "device response field `(root)` had an unexpected type or shape", "CoreDevice(MalformedField(\"(root)\"))", 3},
        {coreDeviceError({CoreDeviceErrorKind::TooManyTouchscreenContacts, {}, 6}), Kind::CoreDevice,
         "touchscreen report has 6 contacts; at most 5 are supported", "CoreDevice(TooManyTouchscreenContacts(6))", 5},
        {coreDeviceError({CoreDeviceErrorKind::DuplicateTouchscreenContactIdentity, {}, 2}), Kind::CoreDevice,
         "touchscreen contact identity 2 is duplicated", "CoreDevice(DuplicateTouchscreenContactIdentity(2))", 7},
        {coreDeviceError({CoreDeviceErrorKind::NoTouchscreenContacts, {}, 0}), Kind::CoreDevice,
         "multi-touch tap requires at least one contact", "CoreDevice(NoTouchscreenContacts)", 8},
        {coreDeviceError({CoreDeviceErrorKind::InvalidArgument, "x", 0}), Kind::CoreDevice, "invalid argument: x",
         "CoreDevice(InvalidArgument(\"x\"))", 9},
        {cryptexdError({CryptexdErrorKind::RoutineFailed, "install", "denied", 0}), Kind::Cryptexd,
         "cryptexd routine `install` failed: denied",
         "Cryptexd(RoutineFailed { routine: \"install\", detail: \"denied\" })", 1},
        {cryptexdError({CryptexdErrorKind::MissingField, "nonce", {}, 0}), Kind::Cryptexd,
         "cryptexd reply missing required field `nonce`", "Cryptexd(MissingField(\"nonce\"))", 2},
        {cryptexdError({CryptexdErrorKind::MalformedNonce, {}, {}, 19}), Kind::Cryptexd,
         "cryptexd returned a malformed 19-byte nonce structure", "Cryptexd(MalformedNonce(19))", 3},
        {cryptexdError({CryptexdErrorKind::BadDdiBundle, "no manifest", {}, 0}), Kind::Cryptexd,
         "developer disk image bundle is unusable: no manifest", "Cryptexd(BadDdiBundle(\"no manifest\"))", 4},
    });
}

TEST(ServiceErrors, AfcErrorsCountTheirDefinedCodes) {
    check({
        {afcError(AfcError::Success), Kind::Afc, "afc error: Success", "Afc(Success)", 0},
        {afcError(AfcError::OpHeaderInvalid), Kind::Afc, "afc error: Operation header invalid", "Afc(OpHeaderInvalid)",
         2},
        {afcError(AfcError::InternalError), Kind::Afc, "afc error: Internal error", "Afc(InternalError)", 23},
        {afcError(AfcError::MuxError), Kind::Afc, "afc error: Multiplexer error", "Afc(MuxError)", 24},
        {afcError(AfcError::MissingAttribute), Kind::Afc, "afc error: Missing file attribute", "Afc(MissingAttribute)",
         30},
    });
    for (std::uint32_t code : {24u, 29u, 37u}) EXPECT_FALSE(afcErrorFromCode(code).has_value()) << code;
    EXPECT_EQ(afcErrorFromCode(35), AfcError::InvalidMagic);
    auto error = afcError(AfcError::ObjectNotFound);
    auto* cause = dynamic_cast<const AfcFailure*>(error.cause());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->error(), AfcError::ObjectNotFound);
    EXPECT_STREQ(cause->what(), "Object not found");
}

TEST(ServiceErrors, RemotePairingAndInstallationProxyErrors) {
    check({
        {remotePairingError({RemotePairingErrorKind::UnknownTlv, 31, {}, {}}), Kind::RemotePairing, "Unknown TLV: 31",
         "RemotePairing(UnknownTlv(31))", 1},
        {remotePairingError({RemotePairingErrorKind::MalformedTlv, 0, {}, {}}), Kind::RemotePairing, "Malformed TLV",
         "RemotePairing(MalformedTlv)", 2},
        {remotePairingError({RemotePairingErrorKind::PairingRejected, 0, "busy", {}}), Kind::RemotePairing,
         "Pairing rejected: busy", "RemotePairing(PairingRejected(\"busy\"))", 3},
        {remotePairingError({RemotePairingErrorKind::Base64DecodeError, 0, {}, {"InvalidByte(3, 61)", "bad byte"}}),
         Kind::RemotePairing, "Base64 decode error", "RemotePairing(Base64DecodeError(InvalidByte(3, 61)))", 4},
        {remotePairingError({RemotePairingErrorKind::ChachaEncryption, 0, {}, {"Error", "aead::Error"}}),
         Kind::RemotePairing, "Chacha encryption error", "RemotePairing(ChachaEncryption(Error))", 7},
        {installationProxyError({InstallationProxyErrorKind::OperationFailed, "invalid package", {}}),
         Kind::InstallationProxy, "installation proxy operation failed: invalid package",
         "InstallationProxy(OperationFailed(\"invalid package\"))", 1},
        {installationProxyError({InstallationProxyErrorKind::MalformedPackageArchive, {}, {"InvalidArchive", "not a zip"}}),
         Kind::InstallationProxy, "malformed package archive: not a zip",
         "InstallationProxy(MalformedPackageArchive(InvalidArchive))", 2},
    });
    // Causes: the base64 and zip failures; the cipher's is not one.
    EXPECT_NE(remotePairingError({RemotePairingErrorKind::Base64DecodeError, 0, {}, {"d", "m"}}).cause(), nullptr);
    EXPECT_EQ(remotePairingError({RemotePairingErrorKind::ChachaEncryption, 0, {}, {"d", "m"}}).cause(), nullptr);
    EXPECT_NE(installationProxyError({InstallationProxyErrorKind::MalformedPackageArchive, {}, {"d", "m"}}).cause(),
              nullptr);
}

}  // namespace
}  // namespace tolvane::quellink
