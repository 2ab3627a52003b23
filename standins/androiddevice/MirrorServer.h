#pragma once
// The screen-mirroring server that a computer pushes to the phone and
// starts with app_process: it listens on the abstract socket its launch
// names, streams the screen as H.264 on the first connection and takes
// touches, keys, text and clipboard requests on the control connection,
// acting on them through the phone's screen and state.
#include <map>
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneDevice;
class ShellIO;

// The programs app_process starts on this phone, by their class: the
// mirroring server, and a class-not-found refusal for any other.
int runAppProcess(PhoneDevice& phone, const std::map<std::string, std::string>& environment,
                  const std::string& className, const std::vector<std::string>& arguments, ShellIO& io);

}  // namespace tolvane::androiddevice
