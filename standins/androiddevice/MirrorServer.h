#pragma once
// The screen-mirroring server that a computer pushes to the phone and
// starts with app_process: it listens on the abstract socket its launch
// names, streams the screen as H.264 on the first connection and takes
// touches, keys, text and clipboard requests on the control connection,
// acting on them through the phone's screen and state.
//
// For tests of a computer that cannot keep up, `setprop
// debug.tolvane.mirror.flood <bytes>` makes the video send that many bytes
// of key frames of noise as fast as the connection takes them, then set the
// property to 0 and stream the screen again from a key frame. For tests of
// input that overtakes itself, `setprop debug.tolvane.mirror.input_delay
// <ms>` makes the control connection take that long over each message
// before acting on it, as a phone busy with other work does.
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneDevice;
class ShellIO;

inline constexpr const char* mirrorServerClass = "com.genymobile.scrcpy.Server";

// The server started with the arguments after its class; runs until the
// computer's connections end. The exit status.
int runMirrorServer(PhoneDevice& phone, const std::vector<std::string>& arguments, ShellIO& io);

}  // namespace tolvane::androiddevice
