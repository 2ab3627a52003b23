#include "TlsPskStream.h"

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing::tlsPsk {

Awaitable<Record> readRecord(ReadWrite&) {
    throw QuellinkError(QuellinkError::Kind::InternalError, "not built yet");
    co_return Record{};
}

ByteString clientHelloRecord(std::span<const std::uint8_t, 32>) { return {}; }

TlsPskStream::TlsPskStream(OwnedStream connection, KeyBlock keys, std::uint64_t writeSequence,
                           std::uint64_t readSequence)
    : connection_(std::move(connection)), keys_(std::move(keys)), writeSeq_(writeSequence), readSeq_(readSequence) {}

TlsPskStream::TlsPskStream(TlsPskStream&&) noexcept = default;
TlsPskStream& TlsPskStream::operator=(TlsPskStream&&) noexcept = default;
TlsPskStream::~TlsPskStream() = default;

Awaitable<std::size_t> TlsPskStream::read(std::span<std::uint8_t>) { co_return 0; }
Awaitable<std::size_t> TlsPskStream::write(Bytes) { co_return 0; }
Awaitable<void> TlsPskStream::flush() { co_return; }
Awaitable<void> TlsPskStream::shutdown() { co_return; }
std::string TlsPskStream::debugText() const { return "TlsPskStream"; }
Awaitable<ByteString> TlsPskStream::readApplicationRecord() { co_return ByteString{}; }
Awaitable<bool> TlsPskStream::nextRecord(Record&) { co_return false; }
Awaitable<void> TlsPskStream::drainOutgoing() { co_return; }

Awaitable<TlsPskStream> tlsPskHandshake(OwnedStream connection, ByteView) {
    throw QuellinkError(QuellinkError::Kind::InternalError, "not built yet");
    co_return TlsPskStream(std::move(connection), {}, 0, 0);
}

}  // namespace tolvane::quellink::remotepairing::tlsPsk
