#pragma once
// app_process on the phone: the class named on its command line is looked
// up on the CLASSPATH and its program run. The mirroring server (an outside
// program this phone plays) is taken from any file pushed to the class path;
// the computer's helper programs only from a jar whose classes.dex defines
// their class, as a phone's runtime loads them: class files are never
// loaded, nor a dex whose header or checksum is wrong. A class that no
// entry holds ends the run as on a phone: the runtime aborts, the shell says
// "Aborted", the status is 134, and the phone's log and crash buffer tell
// why.
#include <map>
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneDevice;
class ShellIO;

int runAppProcess(PhoneDevice& phone, const std::map<std::string, std::string>& environment,
                  const std::string& className, const std::vector<std::string>& arguments, ShellIO& io);

}  // namespace tolvane::androiddevice
