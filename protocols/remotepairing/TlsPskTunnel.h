#pragma once
// The remote-pairing tunnel's connection step: the TLS-PSK handshake on a
// connection to the device's tunnel listener, then the CDTunnel request and
// answer inside the secured stream, which afterwards carries the tunnel's
// raw IP packets.
#include <cstdint>

#include "TlsPskRecords.h"
#include "protocols/netstack/CdTunnel.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink::remotepairing {

// `stream` is a connected TCP stream to the tunnel listener (no-delay set by
// the caller), taken over; `psk` the pre-shared key. The result's stream is a
// tlsPsk::TlsPskStream. On failure the stream is closed and the error is a
// QuellinkError: the handshake's unchanged, "Expected application data, got
// ct=<type>", UnexpectedResponse "CDTunnel handshake response too short",
// "CDTunnel handshake response missing magic header", "CDTunnel handshake
// response cut short", InternalError with the JSON parser's message, and the
// answer's missing members.
Awaitable<CdTunnel> connectTlsPskTunnelNative(OwnedStream stream, tlsPsk::ByteView psk);

}  // namespace tolvane::quellink::remotepairing
