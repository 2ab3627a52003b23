#pragma once
// Port names on Linux: a look-up gives the process a number of its own for
// a service inside one device (as port names are the task's own), and the
// process-wide table turns it back into the device and service when a
// connection or a raw message uses it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "private/SimPlatform.h"

namespace tolvane::priv {

struct PortTarget {
    std::filesystem::path runtimeFolder;  // the device's, holding its socket
    std::string service;
    std::uint32_t devicePort = 0;  // the device's own number for the service
};

class PortTable {
  public:
    static PortTable& shared();
    std::uint32_t add(PortTarget target);
    std::optional<PortTarget> find(std::uint32_t port) const;
    void remove(std::uint32_t port);

  private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, PortTarget> ports_;
    std::uint32_t next_ = 0x1003;
};

struct VirtualEndpoint : XpcEndpoint {
    explicit VirtualEndpoint(PortTarget target) : target(std::move(target)) {}
    PortTarget target;
};

// The destination port a raw message's header names; nothing when the
// message is shorter than a header or its header's size isn't its length
// (a send of it fails with machSendMsgTooSmall).
std::optional<std::uint32_t> machDestination(std::span<const std::uint8_t> message);
// A copy of a whole message whose header names `port` as its destination.
std::vector<std::uint8_t> machReaddressed(std::span<const std::uint8_t> message, std::uint32_t port);

// Raw messages go to the device named by the port in their header, through
// the device's message service; the header's port becomes the device's own
// number for it on the way.
class VirtualMachPorts : public MachPorts {
  public:
    int send(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    void deallocate(std::uint32_t port) override;
};

}  // namespace tolvane::priv
