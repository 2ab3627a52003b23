#pragma once
// One device's ports and pairing record through usbmuxd. Every connect and
// getPairingFile opens a usbmuxd connection of its own.
#include <cstdint>
#include <string>

#include "UsbmuxdAddr.h"
#include "protocols/quellink/QuellinkProvider.h"

namespace tolvane::quellink {

class UsbmuxdProvider : public QuellinkProvider {
public:
    UsbmuxdProvider(UsbmuxdAddr addr, std::uint32_t tag, std::string udid, std::uint32_t deviceId, std::string label);

    // UsbmuxdProvider { addr: ..., tag: 3, udid: "...", device_id: 3, label: "..." }
    std::string debugText() const override;
    Awaitable<Quellink> connect(std::uint16_t port) override;
    std::string label() const override { return label_; }
    Awaitable<PairingFile> getPairingFile() override;

    const UsbmuxdAddr& addr() const { return addr_; }
    std::uint32_t tag() const { return tag_; }
    const std::string& udid() const { return udid_; }
    std::uint32_t deviceId() const { return deviceId_; }

private:
    UsbmuxdAddr addr_;
    std::uint32_t tag_;
    std::string udid_;
    std::uint32_t deviceId_;
    std::string label_;
};

}  // namespace tolvane::quellink
