#pragma once
// One connection of the virtual iPhone as a blocking byte stream: a socket
// the device's usbmuxd handed over for one of its ports, plain at first and
// TLS (the device as server) once lockdown or a service upgrades it. Every
// service connection runs on a thread of its own, so waiting here is fine.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

struct PairRecord;

// The peer went away or broke the protocol; ends the connection's handler.
struct StreamClosed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends every byte on a socket, never raising SIGPIPE; false once the peer
// is gone (or, on a socket with a send time-out, stopped taking bytes).
bool sendAllOn(int fd, std::span<const std::uint8_t> bytes);

// Listens on a Unix socket path (a stale socket file there is replaced) and
// hands every accepted connection to `serve` on a thread of its own, for
// as long as the program runs. Returns the listening socket; throws
// std::system_error when it can't listen.
int serveUnixSocket(const std::string& path, std::function<void(int fd)> serve);

class DeviceStream {
  public:
    // Takes the connected socket descriptor.
    explicit DeviceStream(int fd);
    ~DeviceStream();
    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;

    // Reads at least one byte; 0 at the end of the stream. Throws StreamClosed
    // on a failure.
    std::size_t read(std::span<std::uint8_t> buffer);
    // Fills the buffer; an end of stream before that throws StreamClosed.
    void readExact(std::span<std::uint8_t> buffer);
    // Writes every byte; on a non-blocking socket it waits for room.
    void writeAll(std::span<const std::uint8_t> bytes);
    // For a socket made non-blocking: what can be read now (0 at the end of
    // the stream), or nothing when no application data waits (TLS records
    // that carry none are taken on the way).
    std::optional<std::size_t> readAvailable(std::span<std::uint8_t> buffer);
    void setNonBlocking(bool nonBlocking);
    // Ends the write side (after TLS, with a close notify).
    void shutdownWrite();
    // The socket, for poll(); with TLS, data may wait in the TLS layer too
    // (see pending()).
    int fd() const { return fd_; }
    // Decrypted bytes that wait inside the TLS layer.
    std::size_t pending() const;
    bool encrypted() const;

    // Lockdown framing: a 4-byte big-endian length, then a property list.
    // Frames longer than `limit` are refused before anything is allocated.
    static constexpr std::uint32_t defaultFrameLimit = 4 * 1024 * 1024;
    // The next frame's property list (XML or binary); nullopt at a clean end
    // between frames. Throws StreamClosed for a cut or oversized frame and
    // for bytes that are no property list.
    std::optional<PropertyList> readPlist(std::uint32_t limit = defaultFrameLimit);
    // Writes one frame with the value as an XML property list.
    void sendPlist(const PropertyList& value);

    // Runs the TLS handshake as the server with the device's certificate and
    // key from the pair record, asking for the host's certificate and
    // accepting only the record's own host or root certificate. Throws
    // StreamClosed when the handshake fails.
    void startTlsServer(const PairRecord& record);
    // Runs OpenSSL's TLS 1.2 server handshake with a pre-shared key (any
    // identity, no certificate), offering the suites of `ciphers` in
    // OpenSSL's naming. Throws StreamClosed when the handshake fails (a
    // client without the key fails it at its Finished).
    static constexpr const char* remotePairingPskCiphers = "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA";
    void startTlsPskServer(std::span<const std::uint8_t> psk, const char* ciphers = remotePairingPskCiphers);

  private:
    struct Tls;
    int fd_;
    std::unique_ptr<Tls> tls_;
};

}  // namespace tolvane::appledevice
