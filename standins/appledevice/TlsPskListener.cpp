#include "appledevice/TlsPskListener.h"

#include <system_error>

#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

std::uint16_t startTlsPskListener(DeviceState&, const ServiceNetwork&, std::array<std::uint8_t, 32>) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported), "TLS-PSK listener");
}

}  // namespace tolvane::appledevice
