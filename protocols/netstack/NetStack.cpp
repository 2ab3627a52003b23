#include "NetStack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <random>

#include <asio/redirect_error.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include "IpPacket.h"
#include "PacketStream.h"

namespace tolvane::netstack {

using quellink::Awaitable;
using quellink::IoError;
using Clock = std::chrono::steady_clock;

namespace {

// TCP header flags.
constexpr std::uint8_t flagFin = 0x01;
constexpr std::uint8_t flagSyn = 0x02;
constexpr std::uint8_t flagRst = 0x04;
constexpr std::uint8_t flagPsh = 0x08;
constexpr std::uint8_t flagAck = 0x10;

// How much one connection holds: what the application has written and the
// device has not acknowledged, and what the device sent and the application
// has not read. The receive side is announced with a window scale of 6.
constexpr std::size_t sendBufferLimit = 1 << 20;
constexpr std::size_t receiveBufferLimit = 2 << 20;
constexpr std::uint8_t receiveWindowScale = 6;
// Output queued for the packet stream beyond which TCP waits for it to drain.
constexpr std::size_t outputQueueLimit = 4 << 20;
constexpr std::size_t udpQueueLimit = 1024;

constexpr auto connectLimit = std::chrono::seconds(8);
constexpr auto initialRto = std::chrono::seconds(1);
constexpr auto minimumRto = std::chrono::milliseconds(200);
constexpr auto maximumRto = std::chrono::seconds(30);
constexpr int retransmissionLimit = 10;
constexpr auto timeWait = std::chrono::seconds(2);
// A connection the application let go of gets this long to finish sending.
constexpr auto lingerLimit = std::chrono::seconds(30);

constexpr std::uint16_t firstEphemeralPort = 49152;

bool seqLess(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
bool seqLessEqual(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// Bytes taken off the front as they are consumed, compacted now and then.
class ByteQueue {
public:
    std::size_t size() const noexcept { return bytes_.size() - head_; }
    bool empty() const noexcept { return size() == 0; }
    const std::uint8_t* data() const noexcept { return bytes_.data() + head_; }
    void append(std::span<const std::uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    void consume(std::size_t n) {
        head_ += std::min(n, size());
        if (head_ == bytes_.size()) {
            bytes_.clear();
            head_ = 0;
        } else if (head_ > 65536 && head_ * 2 > bytes_.size()) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

// Wakes every coroutine waiting on it. A waiter checks its condition, waits,
// and checks again; a cancelled waiter throws at its next wait.
class Signal {
public:
    explicit Signal(const asio::any_io_executor& executor) : timer_(executor, Clock::time_point::max()) {}
    Awaitable<void> wait() {
        std::error_code woken;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    void notify() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

enum class TcpState { SynSent, Established, FinWait1, FinWait2, CloseWait, Closing, LastAck, TimeWait, Closed };

}  // namespace

struct TcpConnection {
    TcpConnection(const asio::any_io_executor& executor, std::uint16_t local, std::uint16_t remote)
        : localPort(local), remotePort(remote), changed(executor) {}

    std::uint16_t localPort;
    std::uint16_t remotePort;
    TcpState state = TcpState::SynSent;

    // Sending: `sendBuffer` holds the bytes from sndUna on, sent or not.
    std::uint32_t iss = 0;
    std::uint32_t sndUna = 0;
    std::uint32_t sndNxt = 0;
    std::uint32_t sndMax = 0;  // the furthest sent, which a go-back doesn't lower
    std::uint64_t sndWnd = 0;
    std::uint8_t sndWindowScale = 0;
    std::uint8_t rcvWindowScale = 0;
    std::size_t mss = 536;
    ByteQueue sendBuffer;
    bool finQueued = false;  // the application shut its side down
    std::optional<std::uint32_t> finSeq;  // once the FIN went out
    std::size_t cwnd = 0;
    std::size_t ssthresh = std::numeric_limits<std::size_t>::max();
    int duplicateAcks = 0;
    // After a fast retransmit, until everything sent before it is acknowledged.
    std::optional<std::uint32_t> recoveryPoint;

    // Round trip and retransmission (one timed segment at a time).
    Clock::duration rto = initialRto;
    std::optional<Clock::duration> srtt;
    Clock::duration rttvar{};
    std::optional<std::pair<std::uint32_t, Clock::time_point>> timed;
    std::optional<Clock::time_point> rtoDeadline;
    int retransmissions = 0;

    // Receiving.
    std::uint32_t rcvNxt = 0;
    ByteQueue receiveBuffer;
    bool finReceived = false;
    std::uint32_t advertisedEdge = 0;  // rcvNxt + the window last announced
    bool ackPending = false;

    std::optional<IoError> error;
    bool released = false;  // the application's stream is gone
    std::optional<Clock::time_point> closeDeadline;
    Signal changed;

    std::size_t inFlight() const { return sndNxt - sndUna; }
    // The FIN lies within what is sent from the current position.
    bool finOut() const { return finSeq && sndNxt == *finSeq + 1; }
    bool finAcked() const { return finSeq && seqLess(*finSeq, sndUna); }
    // Bytes of the send buffer not sent yet (the FIN is no byte of it).
    std::size_t unsent() const {
        std::size_t sentData = inFlight() - (finOut() ? 1 : 0);
        return sendBuffer.size() - std::min(sentData, sendBuffer.size());
    }
    std::size_t receiveSpace() const { return receiveBufferLimit - std::min(receiveBuffer.size(), receiveBufferLimit); }
};

struct UdpBinding {
    explicit UdpBinding(const asio::any_io_executor& executor) : changed(executor) {}
    std::deque<Datagram> queue;
    Signal changed;
};

class StackCore : public std::enable_shared_from_this<StackCore> {
public:
    StackCore(asio::any_io_executor executor, quellink::OwnedStream packets, StackConfig config)
        : executor_(std::move(executor)),
          packets_(std::move(packets)),
          config_(config),
          addresses_(AddressPair::of(config.local, config.peer)),
          outputDrained_(executor_),
          timerWake_(executor_, Clock::time_point::max()),
          random_(std::random_device{}()) {
        nextTcpPort_ = nextUdpPort_ = static_cast<std::uint16_t>(firstEphemeralPort + random_() % 16384);
    }

    void startTasks() {
        auto self = shared_from_this();
        asio::co_spawn(executor_, readLoop(self), asio::bind_cancellation_slot(readerStop_.slot(), asio::detached));
        asio::co_spawn(executor_, writeLoop(self), asio::bind_cancellation_slot(writerStop_.slot(), asio::detached));
        asio::co_spawn(executor_, timerLoop(self), asio::bind_cancellation_slot(timerStop_.slot(), asio::detached));
    }

    // The last lease is gone. The tasks are ended from the runtime itself,
    // never from whatever destructor let go of the lease.
    void release() {
        markEnded();
        asio::post(executor_, [self = shared_from_this()] { self->stopTasks(); });
    }

    const StackConfig& config() const { return config_; }
    bool ended() const { return ended_; }

    std::string describe() const {
        return fmt::format("StackHandle {{ local: {}, peer: {}, mss: {}, mtu: {}, ended: {} }}", config_.local.to_string(),
                           config_.peer.to_string(), config_.maxSegmentSize, config_.mtu, ended_);
    }

    std::string endpointText(std::uint16_t port, bool local) const {
        auto address = (local ? config_.local : config_.peer).to_string();
        return addresses_.v4 ? fmt::format("{}:{}", address, port) : fmt::format("[{}]:{}", address, port);
    }

    // --- TCP ---------------------------------------------------------------

    Awaitable<std::shared_ptr<TcpConnection>> connect(std::uint16_t port) {
        if (ended_) throw adapterClosed();
        auto local = freePort(nextTcpPort_, [this](std::uint16_t p) { return tcp_.count(p) != 0; });
        auto connection = std::make_shared<TcpConnection>(executor_, local, port);
        connection->iss = static_cast<std::uint32_t>(random_());
        connection->sndUna = connection->iss;
        connection->sndNxt = connection->sndMax = connection->iss + 1;
        connection->mss = std::min<std::size_t>(config_.maxSegmentSize, maxPayload());
        tcp_[local] = connection;
        sendSyn(*connection);
        armRetransmission(*connection);

        auto handshake = [](std::shared_ptr<TcpConnection> c) -> Awaitable<void> {
            while (c->state == TcpState::SynSent && !c->error) co_await c->changed.wait();
        };
        bool answered = false;
        try {
            answered = co_await quellink::withTimeout(handshake(connection), connectLimit);
        } catch (...) {
            abandon(*connection);
            throw;
        }
        if (!answered) {
            abandon(*connection);
            throw IoError(IoError::Kind::Other, "channel recv timeout");
        }
        if (connection->error) {
            auto error = *connection->error;
            abandon(*connection);
            throw error;
        }
        co_return connection;
    }

    void abandon(TcpConnection& c) {
        if (c.state != TcpState::Closed) sendReset(c);
        close(c, std::nullopt);
        c.released = true;
        forget(c);
    }

    // The application wrote; takes what fits in the send buffer.
    std::size_t write(TcpConnection& c, quellink::Bytes bytes) {
        std::size_t room = sendBufferLimit - std::min(c.sendBuffer.size(), sendBufferLimit);
        std::size_t n = std::min(room, bytes.size());
        if (n == 0) return 0;
        c.sendBuffer.append(bytes.first(n));
        output(c);
        return n;
    }

    void shutdownWrite(TcpConnection& c) {
        if (c.finQueued) return;
        c.finQueued = true;
        output(c);
    }

    // The application read `n` bytes: announce the window that opened when
    // it grew by enough to matter.
    void consumed(TcpConnection& c, std::size_t n) {
        c.receiveBuffer.consume(n);
        if (c.state == TcpState::Closed || ended_) return;
        std::uint32_t edge = c.rcvNxt + static_cast<std::uint32_t>(announcedWindow(c));
        std::size_t opened = edge - c.advertisedEdge;
        if (seqLess(c.advertisedEdge, edge) && (opened >= 2 * c.mss || opened >= receiveBufferLimit / 4)) sendAck(c);
    }

    // The application let go of its stream.
    void releaseConnection(const std::shared_ptr<TcpConnection>& c) {
        c->released = true;
        if (ended_ || c->state == TcpState::Closed) {
            forget(*c);
            return;
        }
        // Unread data is dropped and, as the system's stack does, the
        // device is told by a reset that nobody reads any more.
        if (!c->receiveBuffer.empty()) {
            sendReset(*c);
            close(*c, std::nullopt);
            forget(*c);
            return;
        }
        shutdownWrite(*c);
        c->closeDeadline = Clock::now() + lingerLimit;
        wakeTimers();
    }

    // --- UDP ---------------------------------------------------------------

    std::uint16_t bindUdp() {
        if (ended_) throw adapterClosed();
        auto port = freePort(nextUdpPort_, [this](std::uint16_t p) { return udp_.count(p) != 0; });
        udp_.emplace(port, std::make_shared<UdpBinding>(executor_));
        return port;
    }

    void unbindUdp(std::uint16_t port) { udp_.erase(port); }

    Awaitable<Datagram> receiveDatagram(std::uint16_t port) {
        for (;;) {
            if (ended_) throw adapterClosed();
            auto found = udp_.find(port);
            if (found == udp_.end()) throw adapterClosed();
            auto binding = found->second;
            if (!binding->queue.empty()) {
                Datagram datagram = std::move(binding->queue.front());
                binding->queue.pop_front();
                co_return datagram;
            }
            co_await binding->changed.wait();
        }
    }

    void sendDatagram(std::uint16_t localPort, quellink::Bytes payload, std::uint16_t port) {
        if (ended_) throw adapterClosed();
        if (8 + payload.size() + addresses_.ipHeaderSize() > config_.mtu)
            throw IoError::fromErrno(EMSGSIZE);
        std::size_t at = appendIpHeader(output_, addresses_, protocolUdp, 8 + payload.size(), ++identification_);
        std::uint8_t* u = output_.data() + at;
        writeBe16(u, localPort);
        writeBe16(u + 2, port);
        writeBe16(u + 4, static_cast<std::uint16_t>(8 + payload.size()));
        writeBe16(u + 6, 0);
        if (!payload.empty()) std::memcpy(u + 8, payload.data(), payload.size());
        std::uint16_t sum = transportChecksum(addresses_, false, protocolUdp, std::span(u, 8 + payload.size()));
        writeBe16(u + 6, sum == 0 ? 0xFFFF : sum);
        outputReady();
    }

private:
    std::size_t maxPayload() const {
        std::size_t mtu = config_.mtu;
        return mtu > addresses_.ipHeaderSize() + 20 ? mtu - addresses_.ipHeaderSize() - 20 : 1;
    }

    template <class Used>
    std::uint16_t freePort(std::uint16_t& next, Used used) {
        for (int tries = 0; tries < 16384; ++tries) {
            std::uint16_t port = next;
            next = next == 65535 ? firstEphemeralPort : static_cast<std::uint16_t>(next + 1);
            if (!used(port)) return port;
        }
        throw IoError::fromErrno(EADDRNOTAVAIL);
    }

    // --- the packet stream ---------------------------------------------------

    static Awaitable<void> readLoop(std::shared_ptr<StackCore> self) {
        std::optional<IoError> failure;
        try {
            PacketReader reader(*self->packets_, self->config_.mtu);
            for (;;) {
                auto packet = co_await reader.next();
                if (packet.empty()) break;
                self->receivePacket(packet);
                // Acknowledgements go out once the packets at hand are handled.
                if (!reader.packetBuffered()) self->flushAcks();
            }
        } catch (const IoError& error) {
            failure = error;
        } catch (const std::system_error&) {
            // Cancelled: the stack was let go of.
        }
        self->markEnded();
        self->stopTasks();
    }

    static Awaitable<void> writeLoop(std::shared_ptr<StackCore> self) {
        std::vector<std::uint8_t> writing;
        try {
            for (;;) {
                while (self->output_.empty()) co_await self->outputDrained_.wait();
                std::swap(writing, self->output_);
                co_await quellink::writeAll(*self->packets_, writing);
                writing.clear();
                // Connections held back by a full queue go on.
                if (self->outputHeld_) {
                    self->outputHeld_ = false;
                    for (auto& [port, c] : std::map(self->tcp_)) self->output(*c);
                }
            }
        } catch (const IoError&) {
        } catch (const std::system_error&) {
        }
        self->markEnded();
        self->stopTasks();
    }

    static Awaitable<void> timerLoop(std::shared_ptr<StackCore> self) {
        try {
            for (;;) {
                auto now = Clock::now();
                auto next = Clock::time_point::max();
                for (auto& [port, c] : std::map(self->tcp_)) {
                    if (c->rtoDeadline && *c->rtoDeadline <= now) self->retransmissionTimeout(*c);
                    if (c->closeDeadline && *c->closeDeadline <= now) {
                        if (c->state != TcpState::TimeWait && c->state != TcpState::Closed) self->sendReset(*c);
                        self->close(*c, std::nullopt);
                        self->forget(*c);
                        continue;
                    }
                    if (c->rtoDeadline) next = std::min(next, *c->rtoDeadline);
                    if (c->closeDeadline) next = std::min(next, *c->closeDeadline);
                }
                self->timerWake_.expires_at(next);
                std::error_code woken;
                co_await self->timerWake_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            }
        } catch (const std::system_error&) {
        }
    }

    void wakeTimers() { timerWake_.cancel(); }

    void stopTasks() {
        readerStop_.emit(asio::cancellation_type::terminal);
        writerStop_.emit(asio::cancellation_type::terminal);
        timerStop_.emit(asio::cancellation_type::terminal);
    }

    // From now on every operation says "adapter closed"; data already
    // received can still be read.
    void markEnded() {
        if (ended_) return;
        ended_ = true;
        for (auto& [port, c] : tcp_) {
            if (!c->error && c->state != TcpState::Closed) c->error = adapterClosed();
            c->state = TcpState::Closed;
            c->rtoDeadline.reset();
            c->changed.notify();
        }
        for (auto& [port, binding] : udp_) binding->changed.notify();
        outputDrained_.notify();
        wakeTimers();
    }

    void outputReady() { outputDrained_.notify(); }

    void receivePacket(std::span<const std::uint8_t> packet) {
        auto inbound = parseInbound(addresses_, packet);
        if (!inbound) return;
        if (inbound->protocol == protocolUdp) {
            receiveUdp(inbound->transport);
            return;
        }
        auto segment = parseTcpSegment(inbound->transport);
        if (!segment) return;
        auto found = tcp_.find(segment->destinationPort);
        if (found == tcp_.end() || found->second->remotePort != segment->sourcePort) {
            if (!(segment->flags & flagRst)) resetUnknown(*segment);
            return;
        }
        auto connection = found->second;  // kept while the segment is handled
        receiveTcp(*connection, *segment);
    }

    void receiveUdp(std::span<const std::uint8_t> transport) {
        std::uint16_t source = readBe16(&transport[0]);
        std::uint16_t destination = readBe16(&transport[2]);
        auto found = udp_.find(destination);
        if (found == udp_.end()) return;
        auto& binding = *found->second;
        // A reader that falls far behind loses the newest datagrams.
        if (binding.queue.size() >= udpQueueLimit) return;
        auto payload = transport.subspan(8);
        binding.queue.push_back(Datagram{{payload.begin(), payload.end()}, source, destination});
        binding.changed.notify();
    }

    void receiveTcp(TcpConnection& c, const TcpSegment& s) {
        if (c.state == TcpState::SynSent) {
            receiveSynAnswer(c, s);
            return;
        }
        if (c.state == TcpState::Closed) return;
        if (s.flags & flagRst) {
            // Only a reset inside the window counts, so a stray one can't end
            // the connection.
            std::uint32_t windowEnd = c.rcvNxt + static_cast<std::uint32_t>(std::max<std::size_t>(c.receiveSpace(), 1));
            if (seqLessEqual(c.rcvNxt, s.seq) && seqLess(s.seq, windowEnd)) {
                close(c, c.state == TcpState::TimeWait ? std::nullopt
                                                        : std::optional<IoError>(IoError::fromErrno(ECONNRESET)));
                if (c.released) forget(c);
            }
            return;
        }
        if (s.flags & flagSyn) {
            // Our acknowledgement of the handshake was lost: say it again.
            c.ackPending = true;
            return;
        }
        if (!(s.flags & flagAck)) return;
        receiveAck(c, s);
        if (c.state == TcpState::Closed) return;
        receiveData(c, s);
        output(c);
    }

    void receiveSynAnswer(TcpConnection& c, const TcpSegment& s) {
        bool acceptable = (s.flags & flagAck) && s.ack == c.iss + 1;
        if (s.flags & flagRst) {
            if (acceptable) {
                close(c, IoError::fromErrno(ECONNREFUSED));
            }
            return;
        }
        if (!(s.flags & flagSyn) || !acceptable) {
            if (s.flags & flagAck) resetUnknown(s);
            return;
        }
        c.rcvNxt = s.seq + 1;
        c.sndUna = s.ack;
        c.mss = std::min<std::size_t>(c.mss, s.mss.value_or(addresses_.v4 ? 536 : 1220));
        if (s.windowScale) {
            c.sndWindowScale = *s.windowScale;
            c.rcvWindowScale = receiveWindowScale;
        }
        c.sndWnd = s.window;  // never scaled on a SYN
        c.cwnd = 10 * c.mss;
        sampleRtt(c, s.ack);
        c.retransmissions = 0;
        c.rtoDeadline.reset();
        c.state = TcpState::Established;
        sendAck(c);
        c.changed.notify();
    }

    void receiveAck(TcpConnection& c, const TcpSegment& s) {
        if (seqLess(c.sndMax, s.ack)) {
            // An acknowledgement of what was never sent.
            c.ackPending = true;
            return;
        }
        std::uint64_t window = static_cast<std::uint64_t>(s.window) << c.sndWindowScale;
        if (seqLess(c.sndUna, s.ack)) {
            std::size_t acked = s.ack - c.sndUna;
            bool finAcked = c.finSeq && s.ack == *c.finSeq + 1;
            c.sendBuffer.consume(acked - (finAcked ? 1 : 0));
            c.sndUna = s.ack;
            // A late acknowledgement of what a go-back is sending again.
            if (seqLess(c.sndNxt, s.ack)) c.sndNxt = s.ack;
            sampleRtt(c, s.ack);
            c.retransmissions = 0;
            c.duplicateAcks = 0;
            if (c.recoveryPoint && seqLess(s.ack, *c.recoveryPoint)) {
                // Part of what was in flight at the loss arrived: the next
                // hole is sent at once rather than after three more repeats.
                retransmitFirst(c);
            } else {
                c.recoveryPoint.reset();
                // Slow start, then one segment per window.
                if (c.cwnd < c.ssthresh) c.cwnd += std::min(acked, c.mss);
                else c.cwnd += std::max<std::size_t>(1, c.mss * c.mss / std::max<std::size_t>(c.cwnd, 1));
            }
            if (c.inFlight() == 0) c.rtoDeadline.reset();
            else armRetransmission(c, true);
            if (finAcked) finAcknowledged(c);
            // A writer waits for room; waking it for every acknowledgement
            // would cost a wake per segment, so it is woken once a quarter
            // of the buffer is free (or everything is acknowledged).
            std::size_t room = sendBufferLimit - std::min(c.sendBuffer.size(), sendBufferLimit);
            if (room >= sendBufferLimit / 4 || c.inFlight() == 0) c.changed.notify();
        } else if (s.ack == c.sndUna && window == 0) {
            // A device that keeps answering probes of its closed window is alive.
            c.retransmissions = 0;
        } else if (s.ack == c.sndUna && s.payload.empty() && !(s.flags & flagFin) && window == c.sndWnd &&
                   c.inFlight() > 0) {
            ++c.duplicateAcks;
            if (c.duplicateAcks < 3) output(c);
            if (c.duplicateAcks == 3 && !c.recoveryPoint) {
                c.ssthresh = std::max(c.inFlight() / 2, 2 * c.mss);
                c.cwnd = c.ssthresh;
                c.recoveryPoint = c.sndMax;
                retransmitFirst(c);
            }
        }
        if (window != c.sndWnd) c.changed.notify();
        c.sndWnd = window;
    }

    void finAcknowledged(TcpConnection& c) {
        switch (c.state) {
            case TcpState::FinWait1: c.state = TcpState::FinWait2; break;
            case TcpState::Closing: enterTimeWait(c); break;
            case TcpState::LastAck:
                close(c, std::nullopt);
                if (c.released) forget(c);
                break;
            default: break;
        }
    }

    void receiveData(TcpConnection& c, const TcpSegment& s) {
        auto payload = s.payload;
        std::uint32_t seq = s.seq;
        bool fin = s.flags & flagFin;
        if (payload.empty() && !fin) return;
        c.ackPending = true;
        // Whatever follows the device's FIN is a repeat.
        if (c.finReceived) return;
        if (seqLess(seq, c.rcvNxt)) {
            // A repeat: keep only what is new.
            std::size_t old = c.rcvNxt - seq;
            if (old > payload.size()) return;
            payload = payload.subspan(old);
            seq = c.rcvNxt;
            if (payload.empty() && !fin) return;
        }
        // Out of order: dropped; the repeated acknowledgement asks for the
        // missing part.
        if (seq != c.rcvNxt) return;
        std::size_t take = std::min(payload.size(), c.receiveSpace());
        if (take > 0) {
            if (c.released) {
                // Nobody will read it any more.
                sendReset(c);
                close(c, std::nullopt);
                forget(c);
                return;
            }
            c.receiveBuffer.append(payload.first(take));
            c.rcvNxt += static_cast<std::uint32_t>(take);
            c.changed.notify();
        }
        if (fin && take == payload.size()) {
            c.rcvNxt += 1;
            c.finReceived = true;
            switch (c.state) {
                case TcpState::Established: c.state = TcpState::CloseWait; break;
                case TcpState::FinWait1: c.state = TcpState::Closing; break;
                case TcpState::FinWait2: enterTimeWait(c); break;
                default: break;
            }
            c.changed.notify();
        }
    }

    void enterTimeWait(TcpConnection& c) {
        c.state = TcpState::TimeWait;
        c.rtoDeadline.reset();
        c.closeDeadline = Clock::now() + timeWait;
        wakeTimers();
        c.changed.notify();
    }

    void close(TcpConnection& c, std::optional<IoError> error) {
        if (error && !c.error) c.error = std::move(error);
        c.state = TcpState::Closed;
        c.rtoDeadline.reset();
        c.closeDeadline.reset();
        c.ackPending = false;
        c.changed.notify();
    }

    void forget(TcpConnection& c) {
        auto found = tcp_.find(c.localPort);
        if (found != tcp_.end() && found->second.get() == &c) tcp_.erase(found);
    }

    void sampleRtt(TcpConnection& c, std::uint32_t ack) {
        if (!c.timed || seqLess(ack, c.timed->first)) return;
        auto sample = Clock::now() - c.timed->second;
        c.timed.reset();
        if (!c.srtt) {
            c.srtt = sample;
            c.rttvar = sample / 2;
        } else {
            auto delta = *c.srtt > sample ? *c.srtt - sample : sample - *c.srtt;
            c.rttvar = (3 * c.rttvar + delta) / 4;
            c.srtt = (7 * *c.srtt + sample) / 8;
        }
        c.rto = std::clamp<Clock::duration>(*c.srtt + 4 * c.rttvar, minimumRto, maximumRto);
    }

    void armRetransmission(TcpConnection& c, bool restart = false) {
        if (c.rtoDeadline && !restart) return;
        c.rtoDeadline = Clock::now() + c.rto;
        wakeTimers();
    }

    void retransmissionTimeout(TcpConnection& c) {
        c.rtoDeadline.reset();
        if (++c.retransmissions > retransmissionLimit) {
            sendReset(c);
            close(c, IoError::fromErrno(ETIMEDOUT));
            if (c.released) forget(c);
            return;
        }
        c.rto = std::min<Clock::duration>(c.rto * 2, maximumRto);
        c.timed.reset();  // Karn: no sample from a repeated segment
        if (c.state == TcpState::SynSent) {
            sendSyn(c);
        } else {
            c.ssthresh = std::max(c.inFlight() / 2, 2 * c.mss);
            c.cwnd = c.mss;
            c.duplicateAcks = 0;
            c.recoveryPoint.reset();
            // Go back: everything from the oldest unacknowledged byte is sent again.
            c.sndNxt = c.sndUna;
            output(c, true);
        }
        armRetransmission(c);
    }

    void retransmitFirst(TcpConnection& c) {
        std::size_t data = std::min<std::size_t>({c.sendBuffer.size(), c.mss, c.sndMax - c.sndUna});
        bool fin = c.finSeq && c.sndUna + data == *c.finSeq && seqLess(*c.finSeq, c.sndMax);
        if (data == 0 && !fin) return;
        c.timed.reset();
        sendSegment(c, c.sndUna, flagAck | (data ? flagPsh : 0) | (fin ? flagFin : 0),
                    std::span(c.sendBuffer.data(), data));
    }

    // Sends what the windows allow; `probe` lets one byte through a closed window.
    void output(TcpConnection& c, bool probe = false) {
        if (ended_) return;
        bool sending = c.state == TcpState::Established || c.state == TcpState::CloseWait;
        bool closing = c.state == TcpState::FinWait1 || c.state == TcpState::Closing || c.state == TcpState::LastAck;
        if (sending || closing) {
            for (;;) {
                if (output_.size() >= outputQueueLimit) {
                    outputHeld_ = true;
                    break;
                }
                std::size_t unsent = c.unsent();
                if (unsent == 0) break;
                // The first two repeated acknowledgements each let one new
                // segment out, so that a small window still brings the three
                // repeats a fast retransmit needs.
                std::size_t allowed = c.cwnd + std::min(c.duplicateAcks, 2) * c.mss;
                std::size_t window = std::min<std::uint64_t>(c.sndWnd, allowed);
                if (probe && window == 0 && c.inFlight() == 0) window = 1;
                std::size_t flight = c.inFlight();
                if (flight >= window) break;
                std::size_t length = std::min({unsent, c.mss, window - flight});
                // Avoid a run of small segments while earlier ones are in flight.
                if (length < c.mss && length < unsent && flight > 0) break;
                std::size_t offset = c.sendBuffer.size() - unsent;
                if (!c.timed) c.timed.emplace(c.sndNxt + static_cast<std::uint32_t>(length), Clock::now());
                sendSegment(c, c.sndNxt, flagAck | flagPsh, std::span(c.sendBuffer.data() + offset, length));
                c.sndNxt += static_cast<std::uint32_t>(length);
                if (seqLess(c.sndMax, c.sndNxt)) c.sndMax = c.sndNxt;
                armRetransmission(c);
            }
            if (c.finQueued && !c.finOut() && !c.finAcked() && c.unsent() == 0 && output_.size() < outputQueueLimit) {
                sendSegment(c, c.sndNxt, flagAck | flagFin, {});
                c.finSeq = c.sndNxt;
                c.sndNxt += 1;
                if (seqLess(c.sndMax, c.sndNxt)) c.sndMax = c.sndNxt;
                if (c.state == TcpState::Established) c.state = TcpState::FinWait1;
                else if (c.state == TcpState::CloseWait) c.state = TcpState::LastAck;
                armRetransmission(c);
            }
            // Data waits behind a closed window: the timer probes it.
            if (c.unsent() > 0 && c.sndWnd == 0 && c.inFlight() == 0) armRetransmission(c);
        }
        if (c.ackPending) sendAck(c);
    }

    // Sending an acknowledgement changes no connection's place in the
    // table, so the table is walked as it stands (once per batch of packets).
    void flushAcks() {
        for (auto& [port, c] : tcp_)
            if (c->ackPending) sendAck(*c);
    }

    std::size_t announcedWindow(const TcpConnection& c) const {
        std::size_t window = c.receiveSpace() >> c.rcvWindowScale;
        return std::min<std::size_t>(window, 0xFFFF) << c.rcvWindowScale;
    }

    void sendAck(TcpConnection& c) {
        if (c.state == TcpState::Closed || c.state == TcpState::SynSent) {
            c.ackPending = false;
            return;
        }
        sendSegment(c, c.sndNxt, flagAck, {});
    }

    void sendSyn(TcpConnection& c) {
        std::uint8_t options[8] = {2, 4, 0, 0, 1, 3, 3, receiveWindowScale};
        writeBe16(options + 2, static_cast<std::uint16_t>(std::min<std::size_t>(config_.maxSegmentSize, 0xFFFF)));
        writeTcp(c.localPort, c.remotePort, c.iss, 0, flagSyn, static_cast<std::uint16_t>(std::min<std::size_t>(receiveBufferLimit, 0xFFFF)),
                 options, {});
    }

    void sendReset(TcpConnection& c) {
        if (ended_) return;
        writeTcp(c.localPort, c.remotePort, c.sndNxt, c.rcvNxt, flagRst | flagAck, 0, {}, {});
    }

    void resetUnknown(const TcpSegment& s) {
        if (ended_) return;
        std::uint32_t length = static_cast<std::uint32_t>(s.payload.size()) + ((s.flags & flagSyn) ? 1 : 0) +
                               ((s.flags & flagFin) ? 1 : 0);
        if (s.flags & flagAck) writeTcp(s.destinationPort, s.sourcePort, s.ack, 0, flagRst, 0, {}, {});
        else writeTcp(s.destinationPort, s.sourcePort, 0, s.seq + length, flagRst | flagAck, 0, {}, {});
    }

    void sendSegment(TcpConnection& c, std::uint32_t seq, std::uint8_t flags, std::span<const std::uint8_t> payload) {
        std::size_t window = announcedWindow(c);
        c.advertisedEdge = c.rcvNxt + static_cast<std::uint32_t>(window);
        c.ackPending = false;
        writeTcp(c.localPort, c.remotePort, seq, c.rcvNxt, flags, static_cast<std::uint16_t>(window >> c.rcvWindowScale),
                 {}, payload);
    }

    void writeTcp(std::uint16_t source, std::uint16_t destination, std::uint32_t seq, std::uint32_t ack,
                  std::uint8_t flags, std::uint16_t window, std::span<const std::uint8_t> options,
                  std::span<const std::uint8_t> payload) {
        std::size_t headerLength = 20 + options.size();
        std::size_t at = appendIpHeader(output_, addresses_, protocolTcp, headerLength + payload.size(), ++identification_);
        std::uint8_t* t = output_.data() + at;
        writeBe16(t, source);
        writeBe16(t + 2, destination);
        writeBe32(t + 4, seq);
        writeBe32(t + 8, ack);
        t[12] = static_cast<std::uint8_t>((headerLength / 4) << 4);
        t[13] = flags;
        writeBe16(t + 14, window);
        writeBe16(t + 16, 0);
        writeBe16(t + 18, 0);
        if (!options.empty()) std::memcpy(t + 20, options.data(), options.size());
        if (!payload.empty()) std::memcpy(t + headerLength, payload.data(), payload.size());
        writeBe16(t + 16, transportChecksum(addresses_, false, protocolTcp, std::span(t, headerLength + payload.size())));
        outputReady();
    }

    asio::any_io_executor executor_;
    quellink::OwnedStream packets_;
    StackConfig config_;
    AddressPair addresses_;
    bool ended_ = false;

    std::map<std::uint16_t, std::shared_ptr<TcpConnection>> tcp_;
    std::map<std::uint16_t, std::shared_ptr<UdpBinding>> udp_;
    std::uint16_t nextTcpPort_ = firstEphemeralPort;
    std::uint16_t nextUdpPort_ = firstEphemeralPort;
    std::uint16_t identification_ = 0;

    // Packets waiting for the writer, back to back as the stream carries them.
    std::vector<std::uint8_t> output_;
    bool outputHeld_ = false;
    Signal outputDrained_;
    asio::steady_timer timerWake_;
    asio::cancellation_signal readerStop_, writerStop_, timerStop_;
    std::mt19937 random_;

    friend class TcpStream;
};

struct StackLease {
    explicit StackLease(std::shared_ptr<StackCore> c) : core(std::move(c)) {}
    StackLease(const StackLease&) = delete;
    StackLease& operator=(const StackLease&) = delete;
    ~StackLease() { core->release(); }
    std::shared_ptr<StackCore> core;
};

quellink::IoError adapterClosed() { return IoError(IoError::Kind::Other, "adapter closed"); }

// A TCP connection of the stack as a byte stream.
class TcpStream : public quellink::ReadWrite {
public:
    TcpStream(std::shared_ptr<StackLease> lease, std::shared_ptr<TcpConnection> connection)
        : lease_(std::move(lease)), connection_(std::move(connection)) {}

    ~TcpStream() override { lease_->core->releaseConnection(connection_); }

    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
        auto& c = *connection_;
        for (;;) {
            if (!c.receiveBuffer.empty()) {
                std::size_t n = std::min(buffer.size(), c.receiveBuffer.size());
                std::memcpy(buffer.data(), c.receiveBuffer.data(), n);
                lease_->core->consumed(c, n);
                co_return n;
            }
            if (c.finReceived) co_return 0;
            if (c.error) throw *c.error;
            if (c.state == TcpState::Closed) co_return 0;
            co_await c.changed.wait();
        }
    }

    Awaitable<std::size_t> write(quellink::Bytes bytes) override {
        auto& c = *connection_;
        if (bytes.empty()) co_return 0;
        for (;;) {
            if (c.error) throw *c.error;
            if (c.finQueued || (c.state != TcpState::Established && c.state != TcpState::CloseWait))
                throw IoError::fromErrno(EPIPE);
            std::size_t n = lease_->core->write(c, bytes);
            if (n > 0) co_return n;
            co_await c.changed.wait();
        }
    }

    // Written bytes are the stack's at once; there is nothing to flush.
    Awaitable<void> flush() override {
        if (connection_->error) throw *connection_->error;
        co_return;
    }

    Awaitable<void> shutdown() override {
        if (connection_->error) throw *connection_->error;
        lease_->core->shutdownWrite(*connection_);
        co_return;
    }

    std::string debugText() const override {
        const auto& core = *lease_->core;
        return fmt::format("TcpStream {{ local: {}, peer: {} }}", core.endpointText(connection_->localPort, true),
                           core.endpointText(connection_->remotePort, false));
    }

private:
    std::shared_ptr<StackLease> lease_;
    std::shared_ptr<TcpConnection> connection_;
};

UdpSocket::UdpSocket(std::shared_ptr<StackLease> lease, std::uint16_t port) : lease_(std::move(lease)), port_(port) {}
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : lease_(std::move(other.lease_)), port_(other.port_) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (lease_) lease_->core->unbindUdp(port_);
        lease_ = std::move(other.lease_);
        port_ = other.port_;
    }
    return *this;
}
UdpSocket::~UdpSocket() {
    if (lease_) lease_->core->unbindUdp(port_);
}

Awaitable<Datagram> UdpSocket::recv() {
    if (!lease_) throw adapterClosed();
    co_return co_await lease_->core->receiveDatagram(port_);
}

Awaitable<void> UdpSocket::sendTo(quellink::Bytes payload, std::uint16_t port) {
    if (!lease_) throw adapterClosed();
    lease_->core->sendDatagram(port_, payload, port);
    co_return;
}

StackHandle StackHandle::start(asio::any_io_executor executor, quellink::OwnedStream packets, StackConfig config) {
    if (config.local.is_v4() != config.peer.is_v4())
        throw std::invalid_argument("the tunnel's two addresses are of different families");
    auto core = std::make_shared<StackCore>(std::move(executor), std::move(packets), config);
    core->startTasks();
    return StackHandle(std::make_shared<StackLease>(core));
}

StackHandle::StackHandle(std::shared_ptr<StackLease> lease) : lease_(std::move(lease)) {}
StackHandle::StackHandle(const StackHandle&) = default;
StackHandle& StackHandle::operator=(const StackHandle&) = default;
StackHandle::StackHandle(StackHandle&&) noexcept = default;
StackHandle& StackHandle::operator=(StackHandle&&) noexcept = default;
StackHandle::~StackHandle() = default;

Awaitable<quellink::OwnedStream> StackHandle::connect(std::uint16_t port) {
    if (!lease_) throw adapterClosed();
    auto lease = lease_;
    auto connection = co_await lease->core->connect(port);
    co_return std::make_unique<TcpStream>(std::move(lease), std::move(connection));
}

Awaitable<UdpSocket> StackHandle::bindUdp() {
    if (!lease_) throw adapterClosed();
    co_return UdpSocket(lease_, lease_->core->bindUdp());
}

const StackConfig& StackHandle::config() const { return lease_->core->config(); }
bool StackHandle::ended() const { return !lease_ || lease_->core->ended(); }
std::string StackHandle::debugText() const { return lease_ ? lease_->core->describe() : "StackHandle { moved }"; }

StackHandle Endpoint::start(asio::any_io_executor executor) {
    return StackHandle::start(std::move(executor), std::move(packets), config);
}

}  // namespace tolvane::netstack
