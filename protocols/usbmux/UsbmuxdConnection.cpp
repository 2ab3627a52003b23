#include "UsbmuxdConnection.h"

namespace tolvane::quellink {

UsbmuxdConnection::UsbmuxdConnection(OwnedStream socket, std::uint32_t tag) : socket_(std::move(socket)), tag_(tag) {}
UsbmuxdConnection::UsbmuxdConnection(UsbmuxdConnection&&) noexcept = default;
UsbmuxdConnection& UsbmuxdConnection::operator=(UsbmuxdConnection&&) noexcept = default;
UsbmuxdConnection::~UsbmuxdConnection() = default;
Awaitable<UsbmuxdConnection> UsbmuxdConnection::defaultConnection() { co_return co_await UsbmuxdAddr::defaultAddress().connect(0); }
Awaitable<void> UsbmuxdConnection::writePlist(PlistDictionary) { co_return; }
Awaitable<PlistDictionary> UsbmuxdConnection::readPlist() { co_return PlistDictionary(); }
Awaitable<std::vector<UsbmuxdDevice>> UsbmuxdConnection::getDevices() { co_return std::vector<UsbmuxdDevice>(); }
Awaitable<PairingFile> UsbmuxdConnection::getPairRecord(std::string) { co_return PairingFile(); }
Awaitable<Quellink> UsbmuxdConnection::connectToDevice(std::uint32_t, std::uint16_t, std::string label) && {
    co_return Quellink(std::move(socket_), std::move(label));
}

}  // namespace tolvane::quellink
