#include "TlsStream.h"

#include "IoError.h"
#include "TlsClientConfig.h"

namespace tolvane::quellink {

struct TlsStream::Impl {};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;
Awaitable<OwnedStream> TlsStream::connect(OwnedStream, std::shared_ptr<const TlsClientConfig>, std::string) {
    throw IoError(IoError::Kind::Unsupported, "not yet");
    co_return nullptr;
}
Awaitable<OwnedStream> TlsStream::accept(OwnedStream, std::shared_ptr<SSL_CTX>) {
    throw IoError(IoError::Kind::Unsupported, "not yet");
    co_return nullptr;
}
Awaitable<std::size_t> TlsStream::read(std::span<std::uint8_t>) { co_return 0; }
Awaitable<std::size_t> TlsStream::write(Bytes) { co_return 0; }
Awaitable<void> TlsStream::flush() { co_return; }
Awaitable<void> TlsStream::shutdown() { co_return; }
std::string TlsStream::debugText() const { return "TlsStream"; }
std::string TlsStream::protocolVersion() const { return {}; }
std::string TlsStream::cipherName() const { return {}; }

}  // namespace tolvane::quellink
