#pragma once
// The file service adb push, pull and ls speak: requests of four letters and
// a little-endian length (STAT, LIST, SEND, RECV, QUIT), answered from the
// phone's file system.
namespace tolvane::androiddevice {

class AdbStream;
class PhoneState;

void serveSync(AdbStream& stream, PhoneState& state);

}  // namespace tolvane::androiddevice
