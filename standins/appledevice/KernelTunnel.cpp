/*
 * Gives the virtual device a network of its own: a TUN interface in a private network namespace,
 * with its addresses handled by the kernel's TCP/IP stack. create sets up the namespace,
 * interface, addresses and routes in that order and hands out the tunnel once its IPv6 address
 * works. Network setup and socket creation run on short-lived threads inside the namespace, so the
 * calling thread stays in its own network. pump then carries IP packets between the interface and
 * a stream, while sockets from listenTcp and bindUdp serve the traffic that arrives.
 */
#include "KernelTunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "foundation/ThreadStart.h"
#include "protocols/netstack/PacketStream.h"
#include "protocols/quellink/IoError.h"

namespace tolvane::appledevice {

namespace {

// The default code is read at the moment of the call, so this has to follow the failed system call
// directly. Callers pass a code of their own where errno wouldn't tell the reason.
[[noreturn]] void failErrno(const char* what, int code = errno) {
    throw std::system_error(code, std::generic_category(), what);
}

// Runs `work` on a thread of its own: one that made a new network namespace
// (netns < 0) or joined `netns`. The caller's thread never moves.
void onNamespaceThread(int netns, const std::function<void()>& work) {
    // Carries an exception from the thread to the caller, as a throw can't cross threads by
    // itself.
    std::exception_ptr failure;
    OwnThread thread([&] {
        try {
            // Both calls move just the thread that makes them. A new namespace disappears with the
            // thread unless something, such as an open descriptor, holds it.
            if (netns < 0) {
                if (::unshare(CLONE_NEWNET) != 0) failErrno("unshare(CLONE_NEWNET)");
            } else if (::setns(netns, CLONE_NEWNET) != 0) {
                failErrno("setns(CLONE_NEWNET)");
            }
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The thread uses this function's locals and the caller's work by reference, so it must end
    // before they do; failure may be read only after that.
    thread.wait();
    if (failure) std::rethrow_exception(failure);
}

// Owns one file descriptor and closes it when destroyed, so a throw halfway through a setup leaks
// nothing. A negative value means that it holds none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    // The source is left with -1, so the descriptor isn't closed twice.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The old descriptor moves into the source and is closed with it; for a temporary that is
        // at the end of the statement.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership: from here on the caller has to close the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Turns on interface flags and keeps those already set. The socket is just a handle for the ioctl,
// but it reaches the namespace of the thread that makes it, so this has to run inside
// onNamespaceThread.
void setFlags(const char* name, short set) {
    Descriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) failErrno("socket");
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 characters into a zeroed request, so the name keeps its
    // terminating zero.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) failErrno("SIOCGIFFLAGS");
    // Setting replaces the whole flag word, which is why the current flags are read first and the
    // new ones added to them.
    request.ifr_flags = static_cast<short>(request.ifr_flags | set);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) failErrno("SIOCSIFFLAGS");
}

// Needs the same thread as setFlags, since the name is looked up in that thread's namespace.
void setMtu(const char* name, int mtu) {
    Descriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) failErrno("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    if (::ioctl(control.get(), SIOCSIFMTU, &request) != 0) failErrno("SIOCSIFMTU");
}

// An address's bytes (16 for IPv6, 4 for IPv4) from its text.
std::pair<std::array<unsigned char, 16>, std::size_t> rawAddress(int family, const std::string& text) {
    std::array<unsigned char, 16> bytes{};
    // inet_pton returns 0 for malformed text without setting errno, so the code is given
    // explicitly.
    if (::inet_pton(family, text.c_str(), bytes.data()) != 1) failErrno("inet_pton", EINVAL);
    return {bytes, family == AF_INET6 ? 16 : 4};
}

// Sends one rtnetlink request and reads the kernel's first answer into
// `answer`; its length.
std::size_t netlinkExchange(const nlmsghdr& request, unsigned char* answer, std::size_t size) {
    // Opened per request on the calling thread, so it talks about that thread's namespace. Being
    // new, it has no answers left over from an earlier request.
    Descriptor netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (netlink.get() < 0) failErrno("socket(AF_NETLINK)");
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        failErrno("rtnetlink request");
    // One read is enough for the two callers, whose requests each get a single message back.
    ssize_t n = ::recv(netlink.get(), answer, size, 0);
    if (n < 0) failErrno("rtnetlink answer");
    return static_cast<std::size_t>(n);
}

// Adds an address to an interface over rtnetlink; IPv6 addresses skip
// duplicate address detection, so they serve at once.
void addAddress(unsigned index, int family, const std::string& text, unsigned prefix) {
    auto [address, length] = rawAddress(family, text);

    alignas(nlmsghdr) unsigned char message[256]{};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_type = RTM_NEWADDR;
    // NLM_F_ACK makes the kernel answer a success too; without it the read in netlinkExchange
    // would wait for an answer that never comes. NLM_F_EXCL refuses an address that is already
    // there.
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    header->nlmsg_seq = 1;
    // Covers the header and the fixed body for now; each attribute added below makes it longer.
    header->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    auto* body = reinterpret_cast<ifaddrmsg*>(NLMSG_DATA(header));
    body->ifa_family = static_cast<unsigned char>(family);
    body->ifa_prefixlen = static_cast<unsigned char>(prefix);
    body->ifa_index = index;
    // Appends one attribute and moves the message's end past its padding. For IPv6 the length goes
    // from 24 to 44 and 64 with the two 16-byte addresses and to 72 with the flags, well within
    // the 256 bytes.
    auto attribute = [&](unsigned short type, const void* data, std::size_t size) {
        auto* entry = reinterpret_cast<rtattr*>(message + NLMSG_ALIGN(header->nlmsg_len));
        entry->rta_type = type;
        entry->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(entry), data, size);
        header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(entry->rta_len);
    };
    // Local and peer address are the same, so the interface has no separate far end.
    attribute(IFA_LOCAL, address.data(), length);
    attribute(IFA_ADDRESS, address.data(), length);
    std::uint32_t flags = IFA_F_NODAD;
    if (family == AF_INET6) attribute(IFA_FLAGS, &flags, sizeof(flags));

    alignas(nlmsghdr) unsigned char answer[1024];
    std::size_t n = netlinkExchange(*header, answer, sizeof(answer));
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    // NLMSG_ERROR is also the form of an acknowledgement, so it is the expected type here; success
    // shows in the error field being 0.
    if (!NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type != NLMSG_ERROR) failErrno("RTM_NEWADDR answer", EPROTO);
    // The kernel gives errno values negated: -17 means EEXIST and is turned back into 17 for the
    // exception.
    int error = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(reply))->error;
    if (error != 0) failErrno("RTM_NEWADDR", -error);
}

// Whether the routing table holds `text` as a local address: an RTM_GETROUTE
// for it answers with a route of type RTN_LOCAL.
bool hasLocalRoute(int family, const std::string& text) {
    auto [address, length] = rawAddress(family, text);
    alignas(nlmsghdr) unsigned char message[128]{};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_type = RTM_GETROUTE;
    // No acknowledgement is asked for, as the route itself is the answer.
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = 2;
    header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    auto* body = reinterpret_cast<rtmsg*>(NLMSG_DATA(header));
    body->rtm_family = static_cast<unsigned char>(family);
    // The prefix length is in bits and covers the whole address: 16 bytes give 128, 4 bytes give
    // 32.
    body->rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* entry = reinterpret_cast<rtattr*>(message + NLMSG_ALIGN(header->nlmsg_len));
    entry->rta_type = RTA_DST;
    entry->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(entry), address.data(), length);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(entry->rta_len);

    alignas(nlmsghdr) unsigned char answer[4096];
    std::size_t n = netlinkExchange(*header, answer, sizeof(answer));
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    // An error answer, such as no route yet, counts as not local, so the caller can simply ask
    // again.
    if (!NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type != RTM_NEWROUTE) return false;
    return reinterpret_cast<rtmsg*>(NLMSG_DATA(reply))->rtm_type == RTN_LOCAL;
}

// Asks before it sleeps, so an address that is already local costs no delay. After that it asks
// about every millisecond and gives up after five seconds, so create fails and doesn't hang. It
// has to run on the namespace's thread.
void waitForLocalRoute(int family, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hasLocalRoute(family, text)) {
        if (std::chrono::steady_clock::now() > deadline) failErrno("the tunnel address never became local", ETIMEDOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Builds the device's address and port for bind, with the length that fits the family. The storage
// is large enough for either family.
sockaddr_storage deviceEndpoint(const KernelTunnel::Settings& settings, std::uint16_t port, bool ipv4, socklen_t& length) {
    sockaddr_storage storage{};
    if (ipv4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // A tunnel without an IPv4 address and one whose text can't be read are refused alike.
        if (!settings.deviceAddress4 || ::inet_pton(AF_INET, settings.deviceAddress4->c_str(), &v4->sin_addr) != 1)
            failErrno("no IPv4 address in the tunnel", EADDRNOTAVAIL);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, settings.deviceAddress.c_str(), &v6->sin6_addr) != 1) failErrno("inet_pton", EINVAL);
        length = sizeof(sockaddr_in6);
    }
    return storage;
}

}  // namespace

std::optional<std::string> KernelTunnel::unavailableReason() {
    // Tells a missing device node or missing rights apart from the namespace check below, as errno
    // is put into the reason.
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return std::string("/dev/net/tun cannot be opened: ") + std::strerror(errno);
    try {
        // Runs no work: making the namespace is the test, and it goes away with the thread.
        onNamespaceThread(-1, [] {});
    } catch (const std::system_error& error) {
        return std::string("no private network namespace: ") + error.what();
    }
    return std::nullopt;
}

std::unique_ptr<KernelTunnel> KernelTunnel::create(Settings settings) {
    // Declared outside the work so that both outlive the thread; if a step throws, they close what
    // was opened.
    Descriptor netns, tun;
    onNamespaceThread(-1, [&] {
        // The open descriptor keeps the namespace alive after this thread ends. The path names the
        // thread, since /proc/self would give the main thread's namespace, which didn't change.
        netns = Descriptor(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        if (netns.get() < 0) failErrno("open(/proc/thread-self/ns/net)");
        // The interface made from this descriptor belongs to the namespace of this thread. It is
        // non-blocking because pump reads until nothing is left.
        tun = Descriptor(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
        if (tun.get() < 0) failErrno("open(/dev/net/tun)");
        ifreq request{};
        // IFF_NO_PI leaves out the extra header before each packet, so pump moves bare IP packets
        // in both directions.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "tvtun%d", IFNAMSIZ - 1);
        if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) failErrno("TUNSETIFF");
        // The kernel replaces %d with a free number and writes the real name back, for example
        // "tvtun0"; the steps below need that name.
        std::string name = request.ifr_name;
        // The loopback interface of a new namespace starts down.
        setFlags("lo", IFF_UP);
        setMtu(name.c_str(), settings.mtu);
        // rtnetlink addresses interfaces by number, not by name.
        unsigned index = ::if_nametoindex(name.c_str());
        if (index == 0) failErrno("if_nametoindex");
        addAddress(index, AF_INET6, settings.deviceAddress, settings.prefixLength);
        // The IPv4 address is optional and gets a fixed prefix of 24, while prefixLength is for
        // IPv6 alone.
        if (settings.deviceAddress4) addAddress(index, AF_INET, *settings.deviceAddress4, 24);
        setFlags(name.c_str(), IFF_UP);
        // The kernel puts an IPv6 address's local route in place from a work
        // queue of its own; until then packets to it are refused as not
        // ours, so the tunnel is handed out only once it serves.
        waitForLocalRoute(AF_INET6, settings.deviceAddress);
    });
    // Both descriptors pass to the tunnel, whose destructor closes them.
    return std::unique_ptr<KernelTunnel>(new KernelTunnel(std::move(settings), netns.release(), tun.release()));
}

KernelTunnel::KernelTunnel(Settings settings, int netns, int tun) : settings_(std::move(settings)), netns_(netns), tun_(tun) {}

KernelTunnel::~KernelTunnel() {
    // The interface goes away once the last descriptor for it closes; pump works on a copy, so a
    // running pump still holds it. Sockets already handed out likewise keep the namespace in
    // being.
    if (tun_ >= 0) ::close(tun_);
    if (netns_ >= 0) ::close(netns_);
}

int KernelTunnel::openSocket(int domain, int type, int protocol) const {
    int fd = -1;
    // A socket stays in the namespace it was made in, so only its creation needs this thread; the
    // descriptor can then be used from any other. The caller owns it.
    onNamespaceThread(netns_, [&] {
        fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
        if (fd < 0) failErrno("socket");
    });
    return fd;
}

int KernelTunnel::listenTcp(std::uint16_t port, bool ipv4) const {
    // Held by a Descriptor, so a failed bind or listen closes it; release at the end hands it to
    // the caller.
    Descriptor fd(openSocket(ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socklen_t length = 0;
    auto endpoint = deviceEndpoint(settings_, port, ipv4, length);
    // Binds to the device's own address, not to any address. With port 0 the kernel picks a free
    // one, which localPort can read.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&endpoint), length) != 0) failErrno("bind");
    if (::listen(fd.get(), 64) != 0) failErrno("listen");
    return fd.release();
}

int KernelTunnel::bindUdp(std::uint16_t port, bool ipv4) const {
    // As in listenTcp, the socket is closed on failure and belongs to the caller on success.
    Descriptor fd(openSocket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0));
    socklen_t length = 0;
    auto endpoint = deviceEndpoint(settings_, port, ipv4, length);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&endpoint), length) != 0) failErrno("bind");
    return fd.release();
}

std::uint16_t KernelTunnel::localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) failErrno("getsockname");
    // The family decides which layout the bytes have; ports are kept in network order, so both
    // cases convert.
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

quellink::Awaitable<void> KernelTunnel::pump(quellink::ReadWrite& stream) {
    using namespace asio::experimental::awaitable_operators;
    // The stream descriptor closes what it is given, so it gets a copy; the tunnel's own
    // descriptor stays open for its destructor.
    int copy = ::fcntl(tun_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw quellink::IoError::fromErrno(errno);
    asio::posix::stream_descriptor tun(co_await asio::this_coro::executor, copy);
    tun.non_blocking(true);
    std::size_t mtu = settings_.mtu;

    // Both lambdas are coroutines that use their captures by reference, so they are kept as named
    // locals that live until the last line has finished.
    auto toStream = [&]() -> quellink::Awaitable<void> {
        // Packets the kernel has ready go out in one write.
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(mtu * 4, 65536));
        for (;;) {
            // Takes what is ready without waiting, and waits only when
            // nothing is.
            std::size_t used = 0;
            // Made anew in each round, so an earlier would_block isn't mistaken for a new error.
            std::error_code error;
            // Each read gives one packet and cuts off what doesn't fit, so reading stops when less
            // than a full packet's room is left. With an mtu of 1500 the buffer has 65536 bytes,
            // and a last read needs at least 1500 of them free.
            while (buffer.size() - used >= mtu) {
                std::size_t n = tun.read_some(asio::buffer(buffer.data() + used, buffer.size() - used), error);
                if (error) break;
                used += n;
            }
            // Running out of packets is the normal way to leave the inner loop; other errors end
            // the pump.
            if (error && error != asio::error::would_block && error != asio::error::try_again)
                throw quellink::IoError::fromErrorCode(error);
            if (used == 0) {
                // Waits for readiness without reading, so the loop above does all the reading and
                // can gather several packets again.
                co_await tun.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::redirect_error(asio::use_awaitable, error));
                if (error) throw quellink::IoError::fromErrorCode(error);
                continue;
            }
            // The packets go out back to back with nothing between them. Reading pauses until the
            // stream has taken them, so a slow stream holds back the interface and the buffer
            // doesn't grow.
            co_await quellink::writeAll(stream, quellink::Bytes(buffer.data(), used));
        }
    };
    auto toInterface = [&]() -> quellink::Awaitable<void> {
        // A stream has no packet borders, so the reader finds where each packet ends, as one write
        // to the interface must be exactly one packet.
        netstack::PacketReader reader(stream, mtu);
        for (;;) {
            auto packet = co_await reader.next();
            // An empty packet marks the end of the stream; returning here is the pump's normal
            // end.
            if (packet.empty()) co_return;
            // The interface takes a packet at once nearly always; only a
            // full queue makes the pump wait for it.
            std::error_code error;
            tun.write_some(asio::buffer(packet.data(), packet.size()), error);
            if (error == asio::error::would_block || error == asio::error::try_again) {
                error.clear();
                co_await tun.async_write_some(asio::buffer(packet.data(), packet.size()),
                                              asio::redirect_error(asio::use_awaitable, error));
            }
            // Covers both the direct write and the one that waited, as they share the error
            // variable.
            if (error) throw quellink::IoError::fromErrorCode(error);
        }
    };
    // toStream has no normal end, so the pump finishes when toInterface sees the stream end, and
    // the operator then cancels toStream, which may be waiting for a packet.
    co_await (toStream() || toInterface());
}

}  // namespace tolvane::appledevice
