#pragma once
// A Mac's side of a device's lockdown and its services, written straight on
// the framework's blocking usbmuxd client and OpenSSL: lockdown frames over
// a plain or TLS connection made with a pair record's host keys, and the
// raw bytes of a service. The stand-in devicectl reaches a USB device with
// it, and the virtual iPhone's tests check the device against code that is
// not its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

class HostConnection {
  public:
    // A connection to a device port through the usbmuxd socket.
    HostConnection(const std::string& usbmuxd, std::uint16_t port, std::int64_t deviceID = 1);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    void send(const PlistDictionary& message);
    // The next frame's dictionary; nullopt when the device closed.
    std::optional<PlistDictionary> read();
    PlistDictionary exchange(const PlistDictionary& message);
    // Raw bytes, through TLS once it is on.
    void sendBytes(const std::string& bytes);
    // Exactly n bytes; fewer when the device closed first.
    std::string readBytes(std::size_t n);

    // Upgrades to TLS with the record's host certificate and key, trusting
    // only its root. Returns false (and stays unusable) when the handshake
    // fails; `useHostCertificate` false presents no certificate at all.
    bool startTls(const PlistDictionary& record, bool useHostCertificate = true);
    // The subject line of the certificate the device presented.
    std::string peerSubject() const;
    int fd() const { return fd_; }

  private:
    struct Tls;
    int fd_ = -1;
    std::unique_ptr<Tls> tls_;
};

// The text of a dictionary's string entry, or "" when it has none.
std::string textOf(const PlistDictionary& dictionary, const std::string& key);

}  // namespace tolvane::standin
