#pragma once
// The host's side of the virtual iPhone in its tests: the stand-ins' own
// host connection (hostlink/HostConnection.h), written on the framework's
// blocking usbmuxd client and OpenSSL, so the device is checked against
// code that is not its own.
#include "hostlink/HostConnection.h"

namespace tolvane::testing {

using standin::HostConnection;
using standin::textOf;

}  // namespace tolvane::testing
