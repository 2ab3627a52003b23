#pragma once
// Where the virtual iPhone keeps its state, under the folder given with
// --home. Pair records hold private keys: every folder here is made with
// mode 0700 and every file written with mode 0600 (under a temporary name,
// then renamed into place).
//
//   <home>/device.plist                  who the device is (UDID, name, model, version), made on first start
//   <home>/usbmuxd/SystemConfiguration.plist   the usbmuxd side's SystemBUID
//   <home>/usbmuxd/<UDID>.plist          the host's pair record, as usbmuxd hands it out (ReadPairRecord);
//                                        a UDID that is no plain name is encoded (foundation/FileNames.h)
//   <home>/lockdown/pair_records/<HostID>.plist  the device's own copy of each pairing
//   <home>/lockdown/values.plist         lockdown values set by hosts (domain → key → value)
//   <home>/lockdown/device_key.pem       the device's own private key, made on first start
//   <home>/apps.plist                    the installed apps, as the app service lists them
//   <home>/control.sock                  the test control channel (taps, lock; see DeviceControl.h)
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceHome {
  public:
    explicit DeviceHome(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path identityFile() const;
    std::filesystem::path usbmuxdFolder() const;
    std::filesystem::path systemConfigurationFile() const;
    std::filesystem::path usbmuxdPairRecord(const std::string& udid) const;
    std::filesystem::path lockdownFolder() const;
    std::filesystem::path devicePairRecord(const std::string& hostID) const;
    std::filesystem::path valuesFile() const;
    std::filesystem::path appsFile() const;
    std::filesystem::path controlSocket() const;

    // Makes the folder and its parents under the home with mode 0700 (and
    // tightens an existing one to it).
    static void makePrivateFolder(const std::filesystem::path& folder);
    // Writes a file of mode 0600 atomically; its folder is made private.
    static void writePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
    // The property list dictionary a file holds (XML or binary); nothing
    // for a file that is missing or holds something else.
    static std::optional<PlistDictionary> readDictionary(const std::filesystem::path& file);

  private:
    std::filesystem::path root_;
};

// True for names that may become one file name in the home (UDIDs,
// HostIDs): letters, digits, '-' and '_', 1 to 128 of them. Names from a
// host are checked with it before they reach a path.
bool isSafeRecordName(const std::string& name);

}  // namespace tolvane::appledevice
