#pragma once
// Two of the phone's services that keep state of their own: the per-app
// languages of "cmd locale", and the volume of the music stream that
// "cmd media_session volume" and the older "media volume" read and set.
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneState;
class ShellIO;

// "cmd locale <verb> …" (the whole command line's words): set-app-locales
// and get-app-locales; the exit status.
int localeCommand(PhoneState& state, const std::vector<std::string>& args, ShellIO& io);
// "cmd media_session volume …" or "media volume …": --stream N with --get
// or --set LEVEL; the exit status.
int volumeCommand(PhoneState& state, const std::vector<std::string>& args, ShellIO& io);

}  // namespace tolvane::androiddevice
