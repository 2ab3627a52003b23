#include "SyslogRelayClient.h"

#include <algorithm>
#include <array>

#include "IoError.h"
#include "foundation/Text.h"

namespace tolvane::quellink::syslogrelay {

SyslogRelayClient::SyslogRelayClient(Quellink connection) : connection_(std::move(connection)) {
    buffer_.reserve(readSize);
}

bool SyslogRelayClient::takeMessage(std::vector<std::uint8_t>& message) {
    // The terminator may straddle the last scan's end by one byte.
    std::size_t from = scanned_ > 0 ? scanned_ - 1 : 0;
    for (std::size_t i = from; i + 1 < buffer_.size(); ++i) {
        if (buffer_[i] == 0x0A && buffer_[i + 1] == 0x00) {
            message.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i + 2));
            scanned_ = 0;
            return true;
        }
    }
    scanned_ = buffer_.size();
    if (buffer_.size() >= messageLimit) {
        message = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return true;
    }
    return false;
}

Awaitable<std::vector<std::uint8_t>> SyslogRelayClient::next() {
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, readSize> scratch{};
    for (;;) {
        if (takeMessage(message)) co_return message;
        ReadWrite* stream = connection_.socket();
        if (!stream) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
        std::size_t got = 0;
        try {
            got = co_await stream->read(scratch);
        } catch (const IoError& e) {
            throw QuellinkError::socket(e);
        }
        if (got == 0) {
            if (buffer_.empty()) throw QuellinkError::unexpectedResponse("syslog relay returned EOF");
            message = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            co_return message;
        }
        buffer_.insert(buffer_.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

std::string messageLine(std::span<const std::uint8_t> message) {
    std::string line = text::fromBytesLossy(message);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
    return line;
}

}  // namespace tolvane::quellink::syslogrelay
