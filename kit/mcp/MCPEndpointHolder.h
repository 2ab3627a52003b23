#pragma once
// Whether the server the endpoint file names is the app's that wrote it:
// the process the file names holds every socket that listens where its URL
// leads, so that a client sends the token to nobody else. Read from /proc.
//
//   if (isHeldByItsApp(endpoint) && get(healthURL(endpoint.url)) == 200) …
#include <functional>
#include <string>

#include "mcp/MCPEndpointFile.h"

namespace tolvane {

// Whether the process the endpoint names (its pid) holds the socket that
// listens where its URL leads, and every other one there: a connection
// there then reaches that process and nobody else. Read from /proc: the
// process's socket descriptors against the listening sockets of the URL's
// port on its address or the wildcard. False without a pid or a loopback
// URL, and when the process is gone or someone else's.
bool isHeldByItsApp(const MCPEndpoint& endpoint);
// isHeldByItsApp() for the requests of one session, made again before each:
// while the same sockets listen there as last time it said yes, it says
// yes again without reading the app's descriptors once more.
std::function<bool()> heldByItsAppCheck(const MCPEndpoint& endpoint);
// The endpoint's "health" beside its last path component, which answers
// without a token; empty for a URL that is no loopback URL (LoopbackURL).
std::string healthURL(const std::string& endpointURL);

}  // namespace tolvane
