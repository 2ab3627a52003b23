#pragma once
// Who runs the streams a device's stream server reports (this session, by
// its client session identifier; another app; nobody), and stopping them
// only when one of them is this session's.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::stream {

class StreamControl;

enum class Owner { Us, Other, Nobody };
const char* ownerName(Owner owner);

// From a stream server status: Us when a session's
// "connection"/"options"/"avcMediaStreamOptionClientSessionID"/"uuid"
// (text or 16 bytes) is `sessionId`; a status of unexpected shape is Other.
Owner owner(const PropertyList& status, const tolvane::Uuid& sessionId);
// Whether the status shows any stream; a status of unexpected shape does.
bool runsStreams(const PropertyList& status);

// Stops the device's streams when one is this session's and waits (within
// 4 seconds) until ours is gone; another app's stream alone is left alone.
// Throws StepFailure with the status or stop failure, or "stream stop
// timed out".
quellink::Awaitable<void> stopIfOurs(StreamControl& control, const tolvane::Uuid& sessionId);

}  // namespace tolvane::bridge::stream
