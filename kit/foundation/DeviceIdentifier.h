#pragma once
// An Apple device's identifier (a UDID, a simulator's or a CoreDevice
// device's UUID) as every part of the system keeps it. The tools that tell
// one disagree on its case (simctl and usbmuxd give capitals, CoreDevice and
// the tunnel's listing small letters, an agent types either), and its case
// carries nothing. So it has one form, capitals, wherever it is stored, used
// as a key or named in a file, and two name one device whatever their case.
//
//   held[udids::canonical(device.udid)] = tunnel;
//   if (udids::same(listed, wanted)) ...
#include <string>
#include <string_view>

namespace tolvane::udids {

// The identifier in its one form: ASCII letters in capitals, the rest as is.
std::string canonical(std::string_view id);

// Whether two identifiers name one device.
bool same(std::string_view a, std::string_view b);

}  // namespace tolvane::udids
