#pragma once
// The virtual iPhone (build/bin/tolvane-appledevice) as a child of the test,
// in a temporary home, serving its own usbmuxd socket. The constructor waits
// for "ready", and by default taps Trust on the first pairing's prompt, so
// usbmuxd holds the pair record when it returns. Point clients at
// socketPath() (USBMUXD_SOCKET_ADDRESS=<path>); the device is ended with
// SIGTERM and reaped with the object.
//
//   VirtualIPhone phone;
//   ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
//   phone.control("lock");
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "StandinProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

class VirtualIPhone : public StandinProcess {
  public:
    enum class Trust {
        tapTrust,      // the fixture taps Trust on the prompt (the default)
        startTrusted,  // started with --trust: the device accepts by itself
        leaveAlone,    // the prompt stays open; usbmuxd holds no pair record
    };
    struct Options {
        // The UDID it lists itself with, taken as it is (--udid); empty: the
        // one its home holds, or a fresh one.
        std::string udid;
        std::string name;   // empty: the device's own default
        std::string model;  // "iPhone18,3" when empty
        std::string ios;    // "27.0" when empty
        Trust trust = Trust::tapTrust;
        std::filesystem::path home;  // empty: a fresh folder of the fixture's own
        // Started without its developer disk image (--no-ddi), as after a restart.
        bool withoutDeveloperImage = false;
        // A Mac state folder: the device also serves its face on loopback,
        // described there for the Mac tools' stand-ins (--network).
        std::filesystem::path network;
    };
    VirtualIPhone();
    explicit VirtualIPhone(Options options);

    // The device's usbmuxd socket.
    const std::string& socketPath() const { return socketPath_; }
    const std::filesystem::path& home() const { return deviceHome_; }
    // The UDID the device lists itself with (read from its home).
    const std::string& udid() const { return udid_; }

    // One control command (DeviceControl.h) and its answer line; throws
    // when the device cannot be reached.
    std::string control(const std::string& command) const;
    // Waits until the "trust" answer is `state` ("pending", "trusted", ...).
    bool waitForTrust(const std::string& state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void tapTrust() const;
    void tapDontTrust() const;

  private:
    std::filesystem::path deviceHome_;
    std::string socketPath_;
    std::string udid_;
};

}  // namespace tolvane::testing
