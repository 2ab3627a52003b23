#pragma once
// URLs of this computer's loopback interface, read with libcurl's own URL
// parser, so that what is checked is what a transfer would reach.
#include <string>

namespace tolvane {

// Whether a transfer to the URL stays on this computer: its host is
// localhost, an address of 127.0.0.0/8 or ::1. Such a transfer never goes
// through a proxy, whatever the environment names.
bool staysOnThisComputer(const std::string& url);

}  // namespace tolvane
