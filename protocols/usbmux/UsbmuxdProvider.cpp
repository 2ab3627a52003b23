#include "UsbmuxdProvider.h"

#include "UsbmuxdConnection.h"
#include "protocols/quellink/DebugText.h"

namespace tolvane::quellink {

UsbmuxdProvider::UsbmuxdProvider(UsbmuxdAddr addr, std::uint32_t tag, std::string udid, std::uint32_t deviceId,
                                 std::string label)
    : addr_(std::move(addr)), tag_(tag), udid_(std::move(udid)), deviceId_(deviceId), label_(std::move(label)) {}

std::string UsbmuxdProvider::debugText() const {
    return "UsbmuxdProvider { addr: " + addr_.debugText() + ", tag: " + std::to_string(tag_) +
           ", udid: " + debugQuoted(udid_) + ", device_id: " + std::to_string(deviceId_) +
           ", label: " + debugQuoted(label_) + " }";
}

Awaitable<Quellink> UsbmuxdProvider::connect(std::uint16_t port) {
    UsbmuxdConnection connection = co_await addr_.connect(tag_);
    co_return co_await std::move(connection).connectToDevice(deviceId_, port, label_);
}

Awaitable<PairingFile> UsbmuxdProvider::getPairingFile() {
    UsbmuxdConnection connection = co_await addr_.connect(tag_);
    co_return co_await connection.getPairRecord(udid_);
}

}  // namespace tolvane::quellink
