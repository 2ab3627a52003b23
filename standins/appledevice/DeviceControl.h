#pragma once
// The virtual iPhone's test control channel, until its HID service lands:
// a Unix socket in its home (control.sock) that takes one command a line
// and answers one line, "ok" with what was asked or "error <why>".
//
//   screen             ok <JSON of what the screen shows: {"alert":{…}}, {"screen":"home"}, {"screen":"app",…}>
//   screenshot <path>  ok            writes the screen as a PNG file
//   tap <x> <y>        ok            a tap at that point (points, portrait)
//   press <label>      ok            a tap on the alert button with that label ("Trust", "Don't Trust")
//   trust              ok none|pending|trusted|denied
//   lock | unlock      ok            the passcode lock
//   forget             ok            the device withdraws its trust in every host
//   developer-mode on|off  ok        the Developer Mode switch (on at first)
//   detach | attach    ok            usbmuxd reports the device unplugged or plugged in again
//   touches            ok <n>        how many fingers have gone down on the screen so far
//   and the commands of what the services keep (ServiceControl.h) and of
//   the display service (DisplayService.h)
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::appledevice {

class DeviceState;
class DeviceScreen;

class DeviceControl {
  public:
    // What attach and detach do (usbmuxd's events); set by the program.
    struct Hooks {
        std::function<void()> attach;
        std::function<void()> detach;
    };
    DeviceControl(DeviceState& state, DeviceScreen& screen, Hooks hooks);
    ~DeviceControl();
    // Listens on the socket path and serves each connection on a thread.
    void start(const std::filesystem::path& socketPath);
    // One command's answer (also what the socket answers).
    std::string handle(const std::string& line);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::appledevice
