#include "protocols/webdebug/WebDebugWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "private/DeviceSocket.h"

namespace tolvane::WebDebugWire {

namespace {

[[noreturn]] void malformed(const std::string& why) {
    throw TolvaneError("webinspectord: malformed message (" + why + ")");
}

}  // namespace

std::optional<std::string> Message::text(std::string_view key) const {
    const auto* value = argument.find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::optional<std::int64_t> Message::integer(std::string_view key) const {
    const auto* value = argument.find(key);
    return value ? value->int64() : std::nullopt;
}

std::optional<bool> Message::boolean(std::string_view key) const {
    const auto* value = argument.find(key);
    if (!value || !value->boolean()) return std::nullopt;
    return *value->boolean();
}

const PropertyList::Data* Message::data(std::string_view key) const {
    const auto* value = argument.find(key);
    return value ? value->data() : nullptr;
}

const PlistDictionary* Message::dictionary(std::string_view key) const {
    const auto* value = argument.find(key);
    return value ? value->dictionary() : nullptr;
}

std::vector<std::uint8_t> encode(const Message& message) {
    const PropertyList plist(PlistDictionary{{"__selector", message.selector}, {"__argument", message.argument}});
    auto body = plist.binary();
    std::vector<std::uint8_t> frame(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    frame[0] = static_cast<std::uint8_t>(length >> 24);
    frame[1] = static_cast<std::uint8_t>(length >> 16);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
}

std::uint32_t decodeLength(std::span<const std::uint8_t, 4> bytes) {
    const std::uint32_t length = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                 (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    if (length == 0 || length > lengthLimit)
        throw TolvaneError(fmt::format("webinspectord: message of {} bytes refused", length));
    return length;
}

Message decode(std::span<const std::uint8_t> payload) {
    PropertyList plist;
    try {
        plist = PropertyList::readBinary(payload);
    } catch (const PropertyListError& error) {
        malformed(error.message());
    }
    const auto* dictionary = plist.dictionary();
    if (!dictionary) malformed("not a dictionary");
    const auto* selector = dictionary->find("__selector");
    if (!selector || !selector->string()) malformed("no selector");
    Message message;
    message.selector = *selector->string();
    if (const auto* argument = dictionary->find("__argument"); argument && argument->dictionary())
        message.argument = *argument->dictionary();
    return message;
}

Connection::Connection(int fd) : fd_(fd) {}

Connection Connection::connect(const std::string& path) {
    // Through the folder's descriptor, so a path longer than a socket
    // address holds is reached too.
    const std::filesystem::path socket(path);
    try {
        return Connection(priv::wire::connectInFolder(socket.parent_path(), socket.filename().c_str()));
    } catch (const TolvaneError& error) {
        throw TolvaneError(fmt::format("Couldn't connect to the web inspector at {} ({})", path, error.message()));
    }
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

Connection::Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

void Connection::send(const Message& message) { writeAll(fd_, encode(message)); }

void Connection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

bool Connection::readFully(std::uint8_t* into, std::size_t count, Deadline deadline) {
    std::size_t done = 0;
    bool extended = false;
    while (done < count) {
        this_task::checkCancellation();
        const auto now = std::chrono::steady_clock::now();
        // A message under way gets 10 seconds more to arrive whole: its
        // first bytes are in, so the peer has sent it.
        if (done > 0 && !extended) {
            deadline = std::max(deadline, now + std::chrono::seconds(10));
            extended = true;
        }
        if (now >= deadline) {
            if (done == 0) return false;
            throw TolvaneError("webinspectord: a message stopped half-way");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left, 1, 200)));
        if (ready < 0 && errno != EINTR) throw TolvaneError(fmt::format("webinspectord hung up ({})", errno));
        if (ready <= 0) continue;
        const auto got = ::recv(fd_, into + done, count - done, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) throw TolvaneError("webinspectord hung up");
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Message> Connection::receive(Deadline deadline) {
    std::uint8_t header[4];
    if (!readFully(header, 4, deadline)) return std::nullopt;
    const auto length = decodeLength(std::span<const std::uint8_t, 4>(header, 4));
    std::vector<std::uint8_t> payload(length);
    // Its length is in, so the rest follows within the grace above.
    if (!readFully(payload.data(), length, std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        throw TolvaneError("webinspectord: a message stopped half-way");
    return decode(payload);
}

}  // namespace tolvane::WebDebugWire
