#include "PairingFile.h"

#include "QuellinkError.h"

namespace tolvane::quellink {

RawPairingFile RawPairingFile::fromValue(const PropertyList&) { throw PropertyListError("not yet"); }
PairingFile PairingFile::fromBytes(std::span<const std::uint8_t>) { throw QuellinkError(QuellinkError::Kind::InternalError, "not yet"); }
PairingFile PairingFile::fromValue(const PropertyList&) { throw QuellinkError(QuellinkError::Kind::InternalError, "not yet"); }
PairingFile PairingFile::fromRaw(RawPairingFile) { throw PemError("not yet"); }
RawPairingFile PairingFile::toRaw() && { return {}; }
std::vector<std::uint8_t> PairingFile::serialize() && { return {}; }
std::string PairingFile::debugText() const { return "PairingFile"; }
std::string ensurePemHeaders(std::span<const std::uint8_t>, std::string_view) { return {}; }
std::string PemError::debugText() const { return what(); }
std::vector<std::uint8_t> firstCertificateDer(std::string_view) { return {}; }

}  // namespace tolvane::quellink
