#pragma once
// The virtual device's socket on both of its sides: a Unix stream socket in
// the device's runtime folder, carrying frames (private/DeviceWire.h) and
// the descriptors their fd values name.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <sys/types.h>

#include "private/DeviceWire.h"

namespace tolvane::priv::wire {

// A socket bound and listening at <folder>/<name> (a stale one there goes
// first), or one connected to it. Both go through /proc/self/fd/<folder's
// descriptor>, so the folder's path may be longer than a socket address
// holds. Close-on-exec. Throw TolvaneError naming the path and errno.
int listenInFolder(const std::filesystem::path& folder, const char* name);
int connectInFolder(const std::filesystem::path& folder, const char* name);

// Writes the whole frame, its descriptors with its first bytes. False when
// the peer is gone or the write fails. Callers that share a socket between
// threads hold one lock around each call.
bool sendFrame(int socket, const Frame& frame);

// Blocks until bytes arrive: how many went into `buffer` (0 at the end of
// the stream, -1 on a failure), with any descriptors that came along
// appended to `fds`.
ssize_t receiveSome(int socket, std::span<std::uint8_t> buffer, std::vector<SharedFd>& fds);

}  // namespace tolvane::priv::wire
