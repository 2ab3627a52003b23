// Listens on 127.0.0.1:<port> beside whatever listens there already (both
// with SO_REUSEPORT, so the kernel deals connections out between them),
// prints "listening" once it does, and appends every byte its connections
// send to <record>, answering nothing, until it is killed.
//
//   port-sharer <port> <record>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: port-sharer <port> <record>\n");
        return 64;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("port-sharer: listen");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::thread([connection, record = argv[2]] {
            const int out = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            char chunk[4096];
            for (;;) {
                const auto count = ::read(connection, chunk, sizeof chunk);
                if (count <= 0) break;
                [[maybe_unused]] auto written = ::write(out, chunk, static_cast<std::size_t>(count));
            }
            ::close(out);
            ::close(connection);
        }).detach();
    }
}
