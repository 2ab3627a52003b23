#pragma once
// Blocking transfers over a connected socket, shared by the clients of framed
// byte protocols (usbmuxd, lockdown, the Android bridge and screen streams).
// A short transfer, a failed one and one that ran into the socket's time-out
// all fail with the same TolvaneError, naming the errno of the moment. None
// of them closes the descriptor: its owner does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane {

// Sets the receive and the send time-out. A failure is ignored, and so is a
// number of seconds that is not finite or out of range.
void setSocketTimeout(int fd, double seconds);

// Writes every byte of [first, end) in order, retrying writes interrupted by
// a signal; returns at once for an empty range. Fails with "connection closed
// while writing (<errno>)" when the descriptor stops taking bytes.
void writeAll(int fd, const std::uint8_t* first, const std::uint8_t* end);
void writeAll(int fd, std::span<const std::uint8_t> data);

// Exactly `count` bytes, or "connection closed while reading (<errno>)" when
// the stream ends (errno 0), fails or times out first. A count of 0 reads
// nothing.
std::vector<std::uint8_t> readExactly(int fd, std::size_t count);

}  // namespace tolvane
