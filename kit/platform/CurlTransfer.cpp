#include "platform/CurlTransfer.h"

#include <sys/socket.h>

#include "platform/LoopbackURL.h"

namespace tolvane {

void prepareCurlTransfer(CURL* easy, const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION,
                     +[](void*, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
                         const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
                         return fd < 0 ? CURL_SOCKET_BAD : fd;
                     });
    if (staysOnThisComputer(url)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

}  // namespace tolvane
