#pragma once
// The control messages a computer sends the phone's screen-mirroring
// server, read from the control connection's bytes as they come. Each is a
// type byte and then its fields, integers big-endian; texts, names and HID
// reports follow their lengths. Fed the bytes in any pieces, the reader
// gives each message once it is whole, and gives up for good at one it
// cannot frame: a type it does not know, or a text longer than it takes.
//
//   mirrorcontrol::Reader reader;
//   reader.append(bytes);
//   while (auto message = reader.next()) act(*message);
//   if (!reader.fault().empty()) end(reader.fault());
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::androiddevice::mirrorcontrol {

// A key goes down (action 0) or up; its Android key code and meta state.
struct Key {
    std::uint8_t action = 0;
    std::int32_t code = 0;
    std::int32_t meta = 0;
    bool operator==(const Key&) const = default;
};
// Text to type into the focused field.
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
// A finger goes down (0), up (1) or moves (2) at a position in a video
// frame of the given size.
struct Touch {
    std::uint8_t action = 0;
    std::uint64_t pointer = 0;
    std::int32_t x = 0, y = 0;
    std::uint16_t frameWidth = 0, frameHeight = 0;
    bool operator==(const Touch&) const = default;
};
// A wheel's turn at a position: 0x7FFF is a whole turn, negative down and left.
struct Scroll {
    std::int32_t x = 0, y = 0;
    std::uint16_t frameWidth = 0, frameHeight = 0;
    std::int16_t horizontal = 0, vertical = 0;
    bool operator==(const Scroll&) const = default;
};
// Back, or the screen on when it is off (action 0 as the key goes down).
struct BackOrScreenOn {
    std::uint8_t action = 0;
    bool operator==(const BackOrScreenOn&) const = default;
};
// The computer asks for the phone's clipboard.
struct GetClipboard {
    bool operator==(const GetClipboard&) const = default;
};
// The computer sets the clipboard, and pastes it if asked; the sequence
// number is the one its acknowledgement carries.
struct SetClipboard {
    std::uint64_t sequence = 0;
    bool paste = false;
    std::string text;
    bool operator==(const SetClipboard&) const = default;
};
// Portrait and landscape swap.
struct Rotate {
    bool operator==(const Rotate&) const = default;
};
// The physical keyboard's settings.
struct KeyboardSettings {
    bool operator==(const KeyboardSettings&) const = default;
};
// An app to start by its package; "+" first stops it, "?" names it by its label.
struct StartApp {
    std::string name;
    bool operator==(const StartApp&) const = default;
};
// A new video stream, from a key frame.
struct ResetVideo {
    bool operator==(const ResetVideo&) const = default;
};
// The system's shade pulled down: its notifications, or its quick
// settings; and put away again.
struct ExpandNotifications {
    bool operator==(const ExpandNotifications&) const = default;
};
struct ExpandSettings {
    bool operator==(const ExpandSettings&) const = default;
};
struct CollapsePanels {
    bool operator==(const CollapsePanels&) const = default;
};
// A message the virtual phone takes whole and has nothing to do for: the
// display's power, the computer's HID devices.
struct Ignored {
    std::uint8_t type = 0;
    bool operator==(const Ignored&) const = default;
};

using Message = std::variant<Key, Text, Touch, Scroll, BackOrScreenOn, GetClipboard, SetClipboard, Rotate,
                             KeyboardSettings, StartApp, ResetVideo, ExpandNotifications, ExpandSettings,
                             CollapsePanels, Ignored>;

// Texts and clipboards longer than this are refused rather than read.
inline constexpr std::uint32_t longestText = 262144;

class Reader {
  public:
    // Takes the bytes as they arrive.
    void append(std::span<const std::uint8_t> bytes);
    // The next whole message; none while more bytes are wanted, or once the
    // reader has given up.
    std::optional<Message> next();
    // Why the reader gave up, as the server says it; empty while it reads on.
    const std::string& fault() const { return fault_; }
    // How many bytes the messages given so far took.
    std::uint64_t consumed() const { return consumed_; }

  private:
    // The length of the message `bytes` begin with, once enough of it has
    // come to tell; none before, or when it cannot be framed (fault_ says why).
    std::optional<std::size_t> length(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> pending_;
    std::size_t at_ = 0;  // where the next message starts in pending_
    std::uint64_t consumed_ = 0;
    std::string fault_;
};

}  // namespace tolvane::androiddevice::mirrorcontrol
