#pragma once
// Reads a text/event-stream body as it arrives, in pieces cut anywhere
// (inside a line, between CR and LF, inside the byte order mark), and yields
// its events by the rules of the server-sent events format: "data:" lines
// joined with line feeds, "event:" naming the type ("message" when none),
// "id:" setting the last event id that later events keep, "retry:" the
// reconnection time, ":" comments and unknown fields ignored, an event
// dispatched at its blank line and only when it has data.
//
//   MCPClientEventStream stream;
//   for (const auto& event : stream.feed(chunk)) use(event.data);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class MCPClientEventStream {
  public:
    struct Event {
        std::string type;         // "message" unless an "event:" line named another
        std::string data;         // the data lines joined with "\n"
        std::string lastEventId;  // the last "id:" seen in the stream so far
        bool operator==(const Event&) const = default;
    };

    // The events that the bytes complete, in order. An event still open when
    // the stream ends is never dispatched.
    std::vector<Event> feed(std::string_view bytes);

    const std::string& lastEventId() const { return lastEventId_; }
    // The reconnection time in milliseconds the stream asked for, if any.
    std::optional<std::uint64_t> retry() const { return retry_; }

  private:
    void takeLine(std::vector<Event>& events);

    std::string bomPrefix_;     // the stream's first bytes while they may be a byte order mark
    bool bomChecked_ = false;
    bool afterCR_ = false;      // the last line ended with CR: a LF right after it belongs to it
    std::string line_;          // the line read so far
    std::string type_;
    std::string data_;          // each data line followed by "\n"
    std::string lastEventId_;
    std::optional<std::uint64_t> retry_;
};

}  // namespace tolvane
