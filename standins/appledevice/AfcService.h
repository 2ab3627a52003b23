#pragma once
// The virtual iPhone's AFC file service: an AfcServer answers the host's
// AFC packets over one folder, which is the root "/" the host sees. Host
// paths are resolved inside that folder and never out of it: a path that
// climbs above the root is refused with PermDenied, and symbolic links are
// followed as if the folder were the whole file system (an absolute target
// starts at the root, ".." stops there). Missing files, folders that are
// files and the like answer the status codes a device sends for them.
//
// The services that use it, over lockdown and as "<name>.shim.remote"
// behind the tunnel:
//   "com.apple.afc"                  the device's media folder
//   "com.apple.mobile.house_arrest"  VendContainer / VendDocuments for an app of the
//                                    screens file, then AFC over its data container
//                                    (an unknown app answers {"Error": "ApplicationLookupFailed"})
//
// Where they keep their files in the device's home (tests put files there):
//   <home>/media/                                   what "com.apple.afc" serves
//   <home>/containers/<bundle id>/                  an app's data container, made on first
//                                                   use with Documents/, Library/ and tmp/
//
// Control commands (control.sock):
//   afc-media                 ok <folder>    the media folder, made when missing
//   afc-container <bundle id> ok <folder>    the app's container, made when missing
//
// Another service serves AFC over a folder of its own the same way:
//
//   static void serveReports(DeviceStream& stream, ServiceContext& context) {
//       AfcServer(reportsFolder(context.device.home())).serve(stream);
//   }
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appledevice/DeviceHome.h"

namespace tolvane::appledevice {

class DeviceStream;
class DeviceState;

class AfcServer {
  public:
    // What a host packet may make the server hold, and what it may ask to
    // be read at once; a packet over these ends the connection before
    // anything is reserved for it.
    static constexpr std::uint64_t maxHeaderData = 64 * 1024;
    static constexpr std::uint64_t maxPayload = 16ull << 20;
    static constexpr std::uint64_t maxReadLength = 16ull << 20;
    // Files one connection may hold open; past it FileOpen answers NoResources.
    static constexpr std::size_t maxOpenFiles = 256;

    // Serves `root`, a folder that exists (std::system_error otherwise);
    // GetDevInfo names `model` as the device's.
    explicit AfcServer(std::filesystem::path root, std::string model = "iPhone");
    // Closes the files the host left open.
    ~AfcServer();
    AfcServer(const AfcServer&) = delete;
    AfcServer& operator=(const AfcServer&) = delete;

    // Answers packets on the stream until the host leaves or breaks the framing.
    void serve(DeviceStream& stream);
    // The same over any byte source: `readExact` fills the buffer or returns
    // false once the bytes end; `write` sends an answer's bytes.
    void serve(const std::function<bool(std::span<std::uint8_t>)>& readExact,
               const std::function<void(std::span<const std::uint8_t>)>& write);

    // One request as it arrived, and the answer it gets.
    struct Packet {
        std::uint64_t operation = 0;
        std::uint64_t packetNum = 0;
        std::vector<std::uint8_t> headerData;
        std::vector<std::uint8_t> payload;
    };
    Packet answer(const Packet& request);
    // A packet's bytes on the wire.
    static std::vector<std::uint8_t> serialize(const Packet& packet);

    const std::filesystem::path& root() const { return root_; }

  private:
    // Hands the request to the handler of its operation (served's table);
    // a handler that fails throws the status code the host is answered with.
    Packet served(const Packet& request);
    Packet fileInfo(const Packet& request);
    Packet readFolder(const Packet& request);
    Packet makeFolder(const Packet& request);
    Packet removePath(const Packet& request);
    Packet removeTree(const Packet& request);
    Packet renamePath(const Packet& request);
    Packet makeLink(const Packet& request);
    Packet deviceInfo(const Packet& request);
    Packet openFile(const Packet& request);
    Packet readFile(const Packet& request);
    Packet writeFile(const Packet& request);
    Packet seekFile(const Packet& request);
    Packet tellFile(const Packet& request);
    Packet closeFile(const Packet& request);
    // The descriptor of a handle FileOpen gave (InvalidArg for any other).
    int openFileOf(std::uint64_t handle) const;

    std::filesystem::path root_;
    std::string model_;
    int rootFd_ = -1;
    std::map<std::uint64_t, int> files_;
    std::uint64_t nextFd_ = 3;
};

// The device's media folder, and an app's data container folder (nothing
// for a bundle id that can't be one folder name).
std::filesystem::path mediaFolder(const DeviceHome& home);
std::optional<std::filesystem::path> containerFolder(const DeviceHome& home, const std::string& bundleID);
// Makes the folder when missing: the media folder with the folders a
// phone's media has (Books, DCIM/100APPLE, Downloads, iTunes_Control,
// MediaAnalysis, PhotoData, Photos, Purchases, Recordings), a container
// with its Documents, Library and tmp.
std::filesystem::path makeMediaFolder(const DeviceHome& home);
std::optional<std::filesystem::path> makeContainer(const DeviceHome& home, const std::string& bundleID);

}  // namespace tolvane::appledevice
