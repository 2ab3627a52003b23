/*
 * Makes listening and connected Unix sockets by folder and name, and moves frames and descriptors
 * across them. Both socket functions build a FolderAddress first and hold it until the bind or
 * connect is over. sendFrame encodes a frame and writes it whole, while receiveSome returns
 * whatever bytes have come, which may be part of a frame or several, in the form FrameReader::feed
 * takes. Failures while making a socket throw; failures while sending or receiving come back as
 * results.
 */
#include "private/DeviceSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/TolvaneError.h"

namespace tolvane::priv::wire {

namespace {

// A socket address reaching <folder>/<name> through the folder's open
// descriptor, which the caller keeps open until the bind or connect is done.
struct FolderAddress {
    int folder = -1;
    sockaddr_un address{};

    FolderAddress(const std::filesystem::path& path, const char* name) {
        // O_PATH gives a descriptor that only locates the folder, which is all the /proc path and
        // unlinkat need.
        folder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) throw TolvaneError(fmt::format("Couldn't open {} ({})", path.string(), std::strerror(errno)));
        address.sun_family = AF_UNIX;
        auto text = fmt::format("/proc/self/fd/{}/{}", folder, name);
        // The closing NUL has to fit as well, so a text as long as sun_path is already too long.
        // The folder is closed by hand here because a constructor that throws never gets its
        // destructor run.
        if (text.size() >= sizeof address.sun_path) {
            ::close(folder);
            throw TolvaneError(fmt::format("The socket name {} is too long", name));
        }
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    }
    ~FolderAddress() { ::close(folder); }
    // A copy would close the same descriptor twice.
    FolderAddress(const FolderAddress&) = delete;
    FolderAddress& operator=(const FolderAddress&) = delete;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

int unixSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TolvaneError(fmt::format("Couldn't make a socket ({})", std::strerror(errno)));
    return fd;
}

[[noreturn]] void failOn(int fd, const std::filesystem::path& folder, const char* name, const char* what) {
    // Saved first, since close may overwrite the errno that the message reports.
    int error = errno;
    ::close(fd);
    throw TolvaneError(fmt::format("Couldn't {} {} ({})", what, (folder / name).string(), std::strerror(error)));
}

}  // namespace

int listenInFolder(const std::filesystem::path& folder, const char* name) {
    // Has to outlive the bind, whose path leads through the open folder descriptor. Its destructor
    // also closes the folder when a later step throws.
    FolderAddress where(folder, name);
    ::unlinkat(where.folder, name, 0);
    int fd = unixSocket();
    if (::bind(fd, where.get(), sizeof where.address) != 0) failOn(fd, folder, name, "bind");
    if (::listen(fd, 64) != 0) failOn(fd, folder, name, "listen on");
    return fd;
}

int connectInFolder(const std::filesystem::path& folder, const char* name) {
    FolderAddress where(folder, name);
    int fd = unixSocket();
    int result;
    // A signal that interrupts the connect doesn't count as a failure; the call is made again.
    do result = ::connect(fd, where.get(), sizeof where.address);
    while (result != 0 && errno == EINTR);
    if (result != 0) failOn(fd, folder, name, "connect to");
    return fd;
}

bool sendFrame(int socket, const Frame& frame) {
    std::vector<int> fds;
    auto bytes = encodeFrame(frame, fds);
    std::size_t sent = 0;
    // A stream socket may take only part of the bytes, so each round goes on from where the last
    // one stopped.
    while (sent < bytes.size()) {
        iovec part{bytes.data() + sent, bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFdsPerFrame)];
        // Descriptors go with the first bytes alone; sending them again after a partial write
        // would deliver duplicates. An interrupted call leaves sent at 0, so the retry attaches
        // them again.
        if (sent == 0 && !fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            auto* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        // With MSG_NOSIGNAL a vanished peer gives an error return instead of SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t receiveSome(int socket, std::span<std::uint8_t> buffer, std::vector<SharedFd>& fds) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFdsPerFrame)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    // Descriptors become close-on-exec as they arrive, leaving no moment in which a program
    // started from another thread could inherit them.
    do n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // What follows the control header is a packed row of ints, so 8 bytes of it are two
        // descriptors.
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    return n;
}

}  // namespace tolvane::priv::wire
