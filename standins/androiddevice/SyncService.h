#pragma once
// The file service adb push, pull and ls speak: requests of four letters and
// a little-endian length, answered from the phone's file system: STAT, LIST,
// SEND, RECV and QUIT, and the second versions that the phone's features
// offer (STA2 and LST2, LIS2, SND2 and RCV2, without compression).
namespace tolvane::androiddevice {

class AdbStream;
class PhoneState;

void serveSync(AdbStream& stream, PhoneState& state);

}  // namespace tolvane::androiddevice
