#include "UsbmuxdAddr.h"

#include "UsbmuxdConnection.h"

namespace tolvane::quellink {

UsbmuxdAddr UsbmuxdAddr::defaultAddress() { return UnixSocket{defaultPath}; }
UsbmuxdAddr UsbmuxdAddr::fromEnvVar() { return defaultAddress(); }
UsbmuxdAddr UsbmuxdAddr::parse(const std::string& value) { return UnixSocket{value}; }
Awaitable<UsbmuxdConnection> UsbmuxdAddr::connect(std::uint32_t tag) const {
    co_return UsbmuxdConnection(co_await SocketStream::connectUnix(unixSocket()->path), tag);
}
std::string UsbmuxdAddr::debugText() const { return {}; }

}  // namespace tolvane::quellink
