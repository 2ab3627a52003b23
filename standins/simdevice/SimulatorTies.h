#pragma once
// What ties a virtual device to the simulator it plays in the stand-in's
// home. The device follows:
//  - the apps the stand-in runs (runtime/processes.json): an app launched or
//    brought forward comes to the front with its process (and with the URL
//    it was handed, when simctl openurl opened it), a terminated app ends,
//    and an app whose process dies ends too (the home screen comes back
//    when it was in front);
//  - the shell process (runtime/shell.json), which owns the home screen and
//    starts in the first language the global preferences name;
//  - the status bar override devicectl keeps in the device's settings.json;
//  - a lock request (runtime/passcode.json, mode 0600): the device locks
//    with the passcode it names (VirtualDevice::lockWithPasscode).
// A home-screen icon runs the stand-in's `simctl launch`, so a tap and a
// command launch the same way; the paste permission comes from the privacy
// database, made at the device's first boot.
#include <filesystem>
#include <memory>
#include <string>

namespace tolvane::simdevice {

class VirtualDevice;

class SimulatorTies {
public:
    struct Places {
        std::string udid;
        std::filesystem::path runtime;       // the per-boot folder
        std::filesystem::path deviceFolder;  // its settings.json
        std::filesystem::path data;          // the device's data folder
        std::filesystem::path xcrun;         // the stand-in; empty: icons launch in the device alone
    };

    // Starts following at once (what the files say now included).
    SimulatorTies(VirtualDevice& device, Places places);
    // Stops following; the device's hooks go back to their defaults.
    ~SimulatorTies();
    SimulatorTies(const SimulatorTies&) = delete;
    SimulatorTies& operator=(const SimulatorTies&) = delete;

    // The stand-in beside the running program, if there is one.
    static std::filesystem::path xcrunBesideThisProgram();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::simdevice
