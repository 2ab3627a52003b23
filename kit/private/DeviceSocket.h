#pragma once
// The byte side of a virtual device's socket: reaching it through its
// folder, and frames written and read with the descriptors they carry.
#include <filesystem>

#include "private/DeviceWire.h"

namespace tolvane::priv::wire {

// Connects to the device socket in `runtimeFolder` through the folder's
// descriptor (/proc/self/fd/<fd>/s), so that the folder's path may be longer
// than the 107 bytes a socket address holds. The socket, or -1 with errno.
int connectDeviceSocket(const std::filesystem::path& runtimeFolder);

// Sends one frame, the descriptors its values carry going with its first
// bytes; false when the socket no longer takes bytes.
bool writeFrame(int fd, const Frame& frame);

// Reads what is there (waiting for something) into `reader`, descriptors
// included; false at the end of the stream, on a failure or a time-out.
bool readInto(int fd, FrameReader& reader);

}  // namespace tolvane::priv::wire
