#pragma once
// What every libcurl transfer of ours sets up on its handle.
#include <curl/curl.h>

#include <string>

namespace tolvane {

// For a transfer to `url`: its sockets are opened close-on-exec (libcurl's
// own are not, and a child started meanwhile would hold the connection),
// and a server of this computer is reached directly, never through a proxy
// the environment names, which would see the request and its credentials.
void prepareCurlTransfer(CURL* easy, const std::string& url);

}  // namespace tolvane
