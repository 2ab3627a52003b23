#pragma once
// An owned, bidirectional asynchronous byte stream: a Unix or TCP socket, a
// TLS stream over another stream, a paced stream, a TCP connection of the
// user-space TCP/IP stack inside a device tunnel. Every operation runs on
// the runtime of whoever awaits it and fails with IoError.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Async.h"

namespace asio::generic {
class stream_protocol;
}

namespace tolvane::quellink {

using Bytes = std::span<const std::uint8_t>;

class ReadWrite {
public:
    virtual ~ReadWrite() = default;

    // Reads at least one byte into `buffer` (of at least one byte); 0 at the
    // end of the stream.
    virtual Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // Writes some of `bytes` (at least one when there are any) and says how many.
    virtual Awaitable<std::size_t> write(Bytes bytes) = 0;
    virtual Awaitable<void> flush() = 0;
    // Ends the write side; reads go on.
    virtual Awaitable<void> shutdown() = 0;
    // Writes from a list of buffers and says how many bytes went; by default
    // only the first non-empty buffer, through write().
    virtual Awaitable<std::size_t> writeVectored(std::span<const Bytes> buffers);
    virtual bool isWriteVectored() const { return false; }
    virtual std::string debugText() const = 0;
};

using OwnedStream = std::unique_ptr<ReadWrite>;

// Fills `buffer` whole; an end of stream before it is full fails with
// IoError Kind(UnexpectedEof).
Awaitable<void> readExact(ReadWrite& stream, std::span<std::uint8_t> buffer);
// Writes every byte.
Awaitable<void> writeAll(ReadWrite& stream, Bytes bytes);

// A new socket descriptor that is close-on-exec and non-blocking from the
// start, so a child started meanwhile by another thread never inherits it;
// throws IoError.
int cloexecSocket(int family, int type, int protocol = 0);

// A connected stream socket (Unix or TCP) of the current runtime as a byte
// stream. The socket is close-on-exec and writes never raise SIGPIPE.
class SocketStream : public ReadWrite {
public:
    // Takes a connected socket descriptor; it must belong to no one else.
    static Awaitable<OwnedStream> adopt(int fd, std::string description);
    // Connects to a Unix socket path.
    static Awaitable<OwnedStream> connectUnix(const std::string& path);
    // Connects to a TCP address (numeric IPv4 or IPv6 text) and port, with
    // Nagle's algorithm off.
    static Awaitable<OwnedStream> connectTcp(const std::string& address, std::uint16_t port);

    ~SocketStream() override;
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Awaitable<std::size_t> write(Bytes bytes) override;
    Awaitable<void> flush() override;
    Awaitable<void> shutdown() override;
    Awaitable<std::size_t> writeVectored(std::span<const Bytes> buffers) override;
    bool isWriteVectored() const override { return true; }
    std::string debugText() const override;

    // The descriptor, still owned by the stream.
    int nativeHandle();
    // Gives the descriptor up: the caller owns it and the stream is empty.
    int release();

private:
    struct Impl;
    explicit SocketStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::quellink
