#include "KernelTunnel.h"

#include <system_error>

namespace tolvane::appledevice {

std::unique_ptr<KernelTunnel> KernelTunnel::create(Settings) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "kernel tunnel");
}
std::optional<std::string> KernelTunnel::unavailableReason() { return "not built yet"; }
KernelTunnel::KernelTunnel(Settings settings, int netns, int tun) : settings_(std::move(settings)), netns_(netns), tun_(tun) {}
KernelTunnel::~KernelTunnel() = default;
int KernelTunnel::openSocket(int, int, int) const { return -1; }
int KernelTunnel::listenTcp(std::uint16_t, bool) const { return -1; }
int KernelTunnel::bindUdp(std::uint16_t, bool) const { return -1; }
std::uint16_t KernelTunnel::localPort(int) { return 0; }
quellink::Awaitable<void> KernelTunnel::pump(quellink::ReadWrite&) { co_return; }

}  // namespace tolvane::appledevice
