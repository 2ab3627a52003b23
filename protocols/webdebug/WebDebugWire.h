#pragma once
// The messages of a web inspector daemon's socket: each a 32-bit big-endian
// length followed by a binary property list, a dictionary whose
// "__selector" names the call ("_rpc_forwardGetListing:") and whose
// "__argument" dictionary carries its keys ("WIRApplicationIdentifierKey",
// …). Both ends of the socket use it: the web view tasks here and the
// virtual device's daemon.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::WebDebugWire {

// A message announcing more bytes than this is refused before it is read.
constexpr std::uint32_t lengthLimit = 0x4000000;

struct Message {
    std::string selector;
    PlistDictionary argument;

    // The argument's text, integer, boolean or data under the key; nothing
    // when it is missing or of another kind.
    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    const PropertyList::Data* data(std::string_view key) const;
    const PlistDictionary* dictionary(std::string_view key) const;
};

// The length and the property list.
std::vector<std::uint8_t> encode(const Message& message);
// The length that four bytes announce; fails with "webinspectord: message
// of <n> bytes refused" beyond the limit and for an empty message.
std::uint32_t decodeLength(std::span<const std::uint8_t, 4> bytes);
// A message's property list (the bytes after its length). Fails with
// "webinspectord: malformed message (<why>)" for bytes that are no binary
// dictionary with a text "__selector"; a missing or mistyped "__argument"
// reads as an empty one.
Message decode(std::span<const std::uint8_t> payload);

// One end of a daemon's socket. Reading waits at most until a deadline;
// a socket that ends fails with "webinspectord hung up" (the caller names
// what it was waiting for).
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Takes over a connected descriptor.
    explicit Connection(int fd);
    // Connects to the daemon's Unix socket; fails with "Couldn't connect to
    // the web inspector at <path> (<why>)".
    static Connection connect(const std::string& path);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    void send(const Message& message);
    // The next message; nothing when the deadline passed first. Fails when
    // the socket ended or a message is malformed. The calling task's
    // cancellation is noticed within a fraction of a second.
    std::optional<Message> receive(Deadline deadline);
    // Ends both directions, waking a reader on another thread.
    void shutdown();
    int fd() const { return fd_; }

private:
    // False when the deadline passed before the bytes came.
    bool readFully(std::uint8_t* into, std::size_t count, Deadline deadline);

    int fd_ = -1;
};

}  // namespace tolvane::WebDebugWire
