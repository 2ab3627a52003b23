#pragma once
// The client of the device's syslog relay ("com.apple.syslog_relay"): the
// service streams the device's log, one message after another, each ended by
// a line feed and a NUL (0x0A 0x00). The client splits that stream into
// messages in one growing buffer filled by reads of at most 1024 bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Async.h"
#include "Quellink.h"

namespace tolvane::quellink::syslogrelay {

class SyslogRelayClient {
public:
    static constexpr std::size_t readSize = 1024;
    // A message that runs this long without its terminator is handed over as
    // it stands, so a relay that never ends a message can't make the buffer
    // grow without bound.
    static constexpr std::size_t messageLimit = 1024 * 1024;

    explicit SyslogRelayClient(Quellink connection);

    // The next message without its terminator. At the end of the stream the
    // bytes still buffered are the last message; with none left it fails with
    // UnexpectedResponse("syslog relay returned EOF"). A read error is Socket.
    Awaitable<std::vector<std::uint8_t>> next();

    Quellink& connection() { return connection_; }

private:
    // Takes the first complete message out of the buffer, if there is one.
    bool takeMessage(std::vector<std::uint8_t>& message);

    Quellink connection_;
    std::vector<std::uint8_t> buffer_;
    // Where the search for the terminator goes on (everything before it has
    // been looked at).
    std::size_t scanned_ = 0;
};

// A message as one log line: UTF-8 with invalid sequences replaced by
// U+FFFD, every trailing line feed and NUL removed (inner line feeds stay).
std::string messageLine(std::span<const std::uint8_t> message);

}  // namespace tolvane::quellink::syslogrelay
