#include "private/DeviceSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "private/VirtualDeviceProtocol.h"

namespace tolvane::priv::wire {

int connectDeviceSocket(const std::filesystem::path& runtimeFolder) {
    const int folder = ::open(runtimeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = fmt::format("/proc/self/fd/{}/{}", folder, virtualdevice::socketName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    const int error = errno;
    ::close(folder);
    if (result < 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool writeFrame(int fd, const Frame& frame) {
    std::vector<int> fds;
    const auto bytes = encodeFrame(frame, fds);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec part{const_cast<std::uint8_t*>(bytes.data() + sent), bytes.size() - sent};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        std::vector<char> control;
        if (sent == 0 && !fds.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            auto* message = CMSG_FIRSTHDR(&header);
            message->cmsg_level = SOL_SOCKET;
            message->cmsg_type = SCM_RIGHTS;
            message->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(message), fds.data(), sizeof(int) * fds.size());
        }
        const auto wrote = ::sendmsg(fd, &header, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool readInto(int fd, FrameReader& reader) {
    std::uint8_t buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFdsPerFrame)];
    for (;;) {
        iovec part{buffer, sizeof buffer};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const auto got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        std::vector<SharedFd> fds;
        for (auto* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
            if (message->cmsg_level != SOL_SOCKET || message->cmsg_type != SCM_RIGHTS) continue;
            const auto count = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(message) + i * sizeof(int), sizeof(int));
                fds.emplace_back(received);
            }
        }
        if (got <= 0) return false;
        reader.feed(std::span(buffer, static_cast<std::size_t>(got)), std::move(fds));
        return true;
    }
}

}  // namespace tolvane::priv::wire
