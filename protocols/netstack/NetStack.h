#pragma once
// A user-space TCP/IP stack that runs over a stream of raw IP packets: the
// packets of one device tunnel (a CDTunnel through usbmuxd, a remote-pairing
// tunnel), where this side and the device each have one address. It opens
// TCP client connections to device ports and binds UDP sockets, so services
// inside the tunnel are reached without a tunnel interface of the system.
//
// Its TCP is a client's: the handshake with the segment size and a window
// scale, slow start and congestion avoidance, fast retransmission after three
// repeated acknowledgements (with the partial-acknowledgement rule) and
// timed retransmission going back to the oldest unacknowledged byte, FIN and
// reset, zero-window probes. Segments that arrive out of order are dropped
// rather than held (the device sends them again); there are no selective
// acknowledgements or timestamps. A tunnel over USB hardly ever loses or
// reorders a packet, so nothing is held that a peer could make grow.
//
// The stack runs as tasks on the runtime that started it (a session's
// thread); its handles, connections and sockets are used on that runtime
// only. Copies of a StackHandle share the stack; the stack ends when the
// last handle and the last connection or socket it handed out are gone, or
// when the packet stream ends or fails. From then on every operation fails
// with the I/O error "adapter closed". None of them may outlive the runtime
// the stack was started on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::netstack {

// What keeps a stack running: held by every handle, connection and socket.
struct StackLease;

struct StackConfig {
    asio::ip::address local;  // this side's address in the tunnel
    asio::ip::address peer;   // the device's address in the tunnel
    // Largest TCP payload per segment that this side sends and announces.
    std::uint16_t maxSegmentSize = 1440;
    // Largest IP packet read from or written to the packet stream.
    std::uint16_t mtu = 1500;
};

// One received UDP datagram.
struct Datagram {
    std::vector<std::uint8_t> payload;
    std::uint16_t sourcePort = 0;  // the device's port it came from
    std::uint16_t localPort = 0;   // the port of ours it arrived on
};

// A UDP socket of the stack, bound to a port of this side's address.
class UdpSocket {
public:
    UdpSocket(std::shared_ptr<StackLease> lease, std::uint16_t port);
    UdpSocket(UdpSocket&&) noexcept;
    UdpSocket& operator=(UdpSocket&&) noexcept;
    ~UdpSocket();

    std::uint16_t localPort() const noexcept { return port_; }
    // The next datagram the device sent to this socket; "adapter closed"
    // once the stack has ended. Datagrams wait in a bounded queue: when the
    // reader falls far behind, the newest are dropped, as a socket's full
    // receive buffer would.
    quellink::Awaitable<Datagram> recv();
    // Sends one datagram to the device's address at `port`.
    quellink::Awaitable<void> sendTo(quellink::Bytes payload, std::uint16_t port);

private:
    std::shared_ptr<StackLease> lease_;
    std::uint16_t port_ = 0;
};

class StackHandle {
public:
    // Starts the stack on `executor` over `packets`. `config.local` and
    // `config.peer` must be of one family (IPv4 or IPv6).
    static StackHandle start(asio::any_io_executor executor, quellink::OwnedStream packets, StackConfig config);

    StackHandle(const StackHandle&);
    StackHandle& operator=(const StackHandle&);
    StackHandle(StackHandle&&) noexcept;
    StackHandle& operator=(StackHandle&&) noexcept;
    ~StackHandle();

    // A TCP connection to `port` of the device's address. Fails with
    // ConnectionRefused when the device answers with a reset, "channel recv
    // timeout" when the handshake does not finish within 8 seconds, and
    // "adapter closed" when the stack has ended.
    quellink::Awaitable<quellink::OwnedStream> connect(std::uint16_t port);
    // A UDP socket on a free port of this side's address.
    quellink::Awaitable<UdpSocket> bindUdp();

    const StackConfig& config() const;
    // The stack has ended (packet stream closed or failed).
    bool ended() const;
    std::string debugText() const;

private:
    explicit StackHandle(std::shared_ptr<StackLease> lease);
    std::shared_ptr<StackLease> lease_;
};

// A stack not started yet: the packet stream and the settings it will run
// with. The CoreDevice proxy's software tunnel makes one; whoever runs the
// session starts it on the session's runtime.
struct Endpoint {
    quellink::OwnedStream packets;
    StackConfig config;

    // Starts the stack; the endpoint is left empty.
    StackHandle start(asio::any_io_executor executor);
};

// The I/O error every operation of an ended stack gives.
quellink::IoError adapterClosed();

}  // namespace tolvane::netstack
