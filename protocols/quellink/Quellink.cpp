#include "Quellink.h"

#include "PairingFile.h"

namespace tolvane::quellink {

Quellink::Quellink(OwnedStream socket, std::string label) : socket_(std::move(socket)), label_(std::move(label)) {}
Quellink::Quellink(Quellink&&) noexcept = default;
Quellink& Quellink::operator=(Quellink&&) noexcept = default;
Quellink::~Quellink() = default;

ReadWrite& Quellink::stream() {
    if (!socket_) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    return *socket_;
}
Awaitable<void> Quellink::sendPlist(PropertyList) { stream(); co_return; }
Awaitable<PropertyList> Quellink::readPlistValue() { stream(); co_return PropertyList(); }
Awaitable<PlistDictionary> Quellink::readPlist() { stream(); co_return PlistDictionary(); }
Awaitable<std::vector<std::uint8_t>> Quellink::readRaw(std::size_t) { stream(); co_return std::vector<std::uint8_t>(); }
Awaitable<void> Quellink::startSession(const PairingFile&, bool) { stream(); co_return; }
Awaitable<void> Quellink::rsdCheckin() { stream(); co_return; }
OwnedStream Quellink::getSocket() && { return std::move(socket_); }
std::string Quellink::debugText() const { return "Quellink"; }
std::string readableText(const PropertyList&) { return {}; }
std::optional<QuellinkError> deviceError(const PlistDictionary&) { return std::nullopt; }

}  // namespace tolvane::quellink
