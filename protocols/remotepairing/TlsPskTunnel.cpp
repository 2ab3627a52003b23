#include "TlsPskTunnel.h"

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing {

Awaitable<CdTunnel> connectTlsPskTunnelNative(OwnedStream stream, tlsPsk::ByteView) {
    throw QuellinkError(QuellinkError::Kind::InternalError, "not built yet");
    co_return CdTunnel({}, std::move(stream));
}

}  // namespace tolvane::quellink::remotepairing
