// Strangers of an HTTP server on 127.0.0.1:<port>: <connections> connections
// that each send <request> over and over as fast as the socket takes it,
// read and drop whatever comes back, and connect again at once whenever the
// server lets one go (or turns it away). Prints "connected" once every
// connection has been made the first time, then, every tenth of a second,
// how often they have connected again ("again <count>"), and ends after
// <seconds> or when it is killed.
//
//   reconnecting-strangers <port> <connections> <seconds> <request>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Stranger {
    int fd = -1;
    std::size_t sent = 0;  // of the request now being sent
};

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: reconnecting-strangers <port> <connections> <seconds> <request>\n");
        return 64;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    const std::string request = argv[4];
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Stranger> strangers(static_cast<std::size_t>(count));
    long again = 0;
    const auto join = [&](std::size_t i) {
        auto& stranger = strangers[i];
        if (stranger.fd >= 0) ::close(stranger.fd);
        stranger = Stranger{};
        // Past the limit of the process's descriptors or the server's
        // backlog a connect may fail for a moment: the next round tries.
        stranger.fd = connectTo(port);
        if (stranger.fd < 0) return false;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, stranger.fd, &event);
        return true;
    };
    for (std::size_t i = 0; i < strangers.size(); ++i)
        if (!join(i)) {
            std::perror("reconnecting-strangers: connect");
            return 1;
        }
    std::printf("connected\n");
    std::fflush(stdout);

    std::vector<epoll_event> events(256);
    char sink[65'536];
    auto toldAt = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        if (std::chrono::steady_clock::now() - toldAt >= std::chrono::milliseconds(100)) {
            toldAt = std::chrono::steady_clock::now();
            std::printf("again %ld\n", again);
            std::fflush(stdout);
        }
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int e = 0; e < ready; ++e) {
            const auto i = static_cast<std::size_t>(events[e].data.u64);
            auto& stranger = strangers[i];
            bool gone = (events[e].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
            if (!gone && (events[e].events & EPOLLIN)) {
                const auto got = ::recv(stranger.fd, sink, sizeof sink, MSG_DONTWAIT);
                gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            }
            // One write a turn: a server that reads as fast as they come
            // would otherwise keep this one stranger writing for good.
            if (!gone && (events[e].events & EPOLLOUT)) {
                const auto put = ::send(stranger.fd, request.data() + stranger.sent, request.size() - stranger.sent,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
                if (put >= 0)
                    stranger.sent = (stranger.sent + static_cast<std::size_t>(put)) % request.size();
                else
                    gone = errno != EAGAIN && errno != EWOULDBLOCK;
            }
            if (gone) {
                join(i);
                ++again;
            }
        }
        // Those whose connect failed try again.
        for (std::size_t i = 0; i < strangers.size(); ++i)
            if (strangers[i].fd < 0) join(i);
    }
    return 0;
}
