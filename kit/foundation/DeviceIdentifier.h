#pragma once
// An Apple device's identifier (a UDID, a simulator's or a CoreDevice
// device's UUID) as every part of the system keeps it. The tools that tell
// one disagree on its case (simctl and usbmuxd give capitals, CoreDevice and
// the tunnel's listing small letters, an agent types either), and its case
// carries nothing. So it has one form, capitals, wherever it is stored, used
// as a key or named in a file, and two name one device whatever their case.
//
// An identifier is read once where it comes in (from a device, a tool's
// argument, the bridge's caller, a stored file) into a `DeviceIdentifier`,
// and from there on compared with `==`, ordered and hashed by its one form.
// It keeps the text as it was told, so whatever goes back out (a reply, a
// log line, a stored list, a tool's argument) reads as it came in.
//
//   const DeviceIdentifier device(request.at("udid").get<std::string>());
//   if (DeviceIdentifier(listed) == device) ...
//   held[device] = tunnel;
//
// Where only a bare text's one form is wanted (a name kept as text), the
// function below gives it without a value.
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

class DeviceIdentifier {
  public:
    DeviceIdentifier() = default;  // the empty identifier, which names no device
    explicit DeviceIdentifier(std::string told) : told_(std::move(told)) {}
    explicit DeviceIdentifier(std::string_view told) : told_(told) {}
    explicit DeviceIdentifier(const char* told) : told_(told) {}

    // As it was told, for whatever goes back out.
    const std::string& text() const { return told_; }
    // Its one form, for a file's name or a key kept as text.
    std::string canonical() const;
    bool empty() const { return told_.empty(); }

    // Alike but for the case of ASCII letters.
    friend bool operator==(const DeviceIdentifier& a, const DeviceIdentifier& b);
    // In the order of their one forms, so ordered tables keep one entry a device.
    friend std::weak_ordering operator<=>(const DeviceIdentifier& a, const DeviceIdentifier& b);

    std::size_t hashValue() const;

  private:
    std::string told_;
};

namespace udids {

// The identifier in its one form: ASCII letters in capitals, the rest as is.
std::string canonical(std::string_view id);

}  // namespace udids

}  // namespace tolvane

template <>
struct std::hash<tolvane::DeviceIdentifier> {
    std::size_t operator()(const tolvane::DeviceIdentifier& id) const noexcept { return id.hashValue(); }
};
