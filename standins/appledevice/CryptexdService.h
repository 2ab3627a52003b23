#pragma once
// The virtual iPhone's cryptexd ("com.apple.security.cryptexd.remote"): a
// RemoteXPC service of every network that answers the routines a host uses
// to install the developer disk image. "read-personalization-id" gives the
// device's chip and ECID, "get-nonce" a fresh nonce structure, "install"
// takes the install arguments and then the five payloads as file transfers
// and, once they have all come with the sizes announced and a ticket among
// them (one the signing server issued for a nonce this device handed out
// and for its own chip and ECID), mounts the image (its developer services then appear in RSD);
// "copy-installed" lists the image while it is mounted, "uninstall" takes
// it away. Failures are answered as cryptexd does, with an "error" number
// or a "cferr" dictionary.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "appledevice/RemoteXpcServer.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

class DeviceState;

class CryptexdService {
public:
    static constexpr const char* name = "com.apple.security.cryptexd.remote";
    static constexpr const char* entitlement = "com.apple.private.security.cryptexd.remote";
    // What cryptexd calls the developer disk image.
    static constexpr const char* ddiIdentifier = "com.apple.MobileAsset.DDI";
    // The version of the image a device starts with mounted.
    static constexpr const char* startingVersion = "1.0.0";
    // The chip the device reports.
    static constexpr std::uint64_t chipId = 0x8140;

    // The service as a network registers it.
    static TunnelService tunnelService();
    // The handler of one connection.
    static std::shared_ptr<RemoteXpcConnection::Handler> handler(DeviceState& device);

    // The version cryptexd lists for the mounted image, and setting it (the
    // image's "CFBundleVersion" once one is installed).
    static std::string installedVersion(const DeviceState& device);
    static void setInstalledVersion(const DeviceState& device, std::string version);

    // The ticket the device accepts: what a signing server issues for a
    // request naming that nonce and that "Cryptex1,UDID" (a stand-in's own
    // form: "IM4M", the nonce, the UDID).
    static std::vector<std::uint8_t> ticketFor(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> udid);
};

}  // namespace tolvane::appledevice
