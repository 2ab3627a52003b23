#include "mcp/MCPClientEventStream.h"

#include <limits>

namespace tolvane {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// A value of ASCII digits only, when it fits.
std::optional<std::uint64_t> digits(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace

std::vector<MCPClientEventStream::Event> MCPClientEventStream::feed(std::string_view bytes) {
    std::vector<Event> events;
    std::string start;
    if (!bomChecked_) {
        // The mark may come cut into pieces: hold the first bytes until they
        // show whether they are one.
        bomPrefix_.append(bytes);
        const auto compared = std::min(bomPrefix_.size(), byteOrderMark.size());
        if (bomPrefix_.size() < byteOrderMark.size() &&
            std::string_view(bomPrefix_).substr(0, compared) == byteOrderMark.substr(0, compared))
            return events;
        bomChecked_ = true;
        start = std::move(bomPrefix_);
        bomPrefix_.clear();
        if (std::string_view(start).substr(0, byteOrderMark.size()) == byteOrderMark)
            start.erase(0, byteOrderMark.size());
        bytes = start;
    }

    std::size_t at = 0;
    while (at < bytes.size()) {
        if (afterCR_) {
            afterCR_ = false;
            if (bytes[at] == '\n') {
                ++at;
                continue;
            }
        }
        const auto end = bytes.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            line_.append(bytes.substr(at));
            break;
        }
        line_.append(bytes.substr(at, end - at));
        takeLine(events);
        afterCR_ = bytes[end] == '\r';
        at = end + 1;
    }
    return events;
}

void MCPClientEventStream::takeLine(std::vector<Event>& events) {
    const std::string_view line = line_;
    if (line.empty()) {
        // The blank line ends the event; one without data is not dispatched.
        if (!data_.empty()) {
            data_.pop_back();
            events.push_back({type_.empty() ? "message" : type_, std::move(data_), lastEventId_});
        }
        data_.clear();
        type_.clear();
    } else if (line.front() != ':') {
        const auto colon = line.find(':');
        const auto field = line.substr(0, colon);
        auto value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (field == "event") {
            type_ = value;
        } else if (field == "data") {
            data_.append(value);
            data_.push_back('\n');
        } else if (field == "id") {
            if (value.find('\0') == std::string_view::npos) lastEventId_ = value;
        } else if (field == "retry") {
            if (const auto number = digits(value)) retry_ = number;
        }
    }
    line_.clear();
}

}  // namespace tolvane
