#pragma once
// The computer's helper programs (the classes of its tolvane-hierarchy.jar)
// as this phone runs them under app_process, answering as they answer on a
// phone:
//   ViewHierarchy FILE IDLE_MS WAIT_MS  the screen as UI Automator XML on FILE
//                                       ("/dev/tty": the command's output), or
//                                       "UNSUPPORTED: …" / "ERROR: …";
//   InsertText BYTE_COUNT               that many bytes of standard input into
//                                       the focused field: "INSERTED" or "KEYS";
//   SystemLocales [TAG]                 "LOCALES " and the locale list, TAG put
//                                       first when given, or "FAILED …".
// The first two use UI Automator, so they need the phone's uiautomator.jar
// on their class path.
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneDevice;
class ShellIO;

bool isDeviceHelperClass(const std::string& className);
// A jar of the phone's own framework, there on every phone.
bool isFrameworkJar(const std::string& devicePath);

// Runs the helper of that class with the class path's entries that exist;
// the exit status.
int runDeviceHelper(PhoneDevice& phone, const std::string& className, const std::vector<std::string>& classPath,
                    const std::vector<std::string>& arguments, ShellIO& io);

}  // namespace tolvane::androiddevice
