#pragma once
// The services lockdown starts on the virtual iPhone. Each service's code
// registers here, by its lockdown name, once per program (a static
// ServiceRegistration in its .cpp). A StartService gives the host a fresh
// port; the first connection to it (after the TLS upgrade when the service
// asks for one) runs the handler on a thread of its own until it returns.
// Nothing refers to a registration, so whatever links ts_appledevice links
// it whole (the program and tests/appledevice do).
//
//   static const ServiceRegistration amfi{{"com.apple.amfi.lockdown", true,
//       [](DeviceStream& stream, ServiceContext& context) { ... }}};
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

class DeviceState;

// What a handler is given beside its stream.
struct ServiceContext {
    DeviceState& device;
    // The HostID of the lockdown session that started the service.
    std::string hostID;
};

using ServiceHandler = std::function<void(DeviceStream& stream, ServiceContext& context)>;

struct DeviceService {
    std::string name;  // "com.apple.amfi.lockdown"
    bool tls = false;  // StartService answers EnableServiceSSL true and the connection is upgraded
    ServiceHandler handler;
    // Whether lockdown starts it without a session (a few services do).
    bool withoutSession = false;
};

// Services by name, safe to use from every thread; a later service of the
// same name replaces the earlier.
template <class Service>
class NamedRegistry {
  public:
    void add(Service service) {
        std::lock_guard lock(mutex_);
        auto name = service.name;
        services_.insert_or_assign(std::move(name), std::move(service));
    }
    std::optional<Service> find(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto found = services_.find(name);
        if (found == services_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [name, service] : services_) names.push_back(name);
        return names;
    }
    std::vector<Service> all() const {
        std::lock_guard lock(mutex_);
        std::vector<Service> all;
        for (const auto& [name, service] : services_) all.push_back(service);
        return all;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Service> services_;
};

class ServiceRegistry : public NamedRegistry<DeviceService> {
  public:
    // The program's services, filled by the static registrations.
    static ServiceRegistry& builtIn();
};

// Adds a service to the built-in registry when the program starts.
struct ServiceRegistration {
    explicit ServiceRegistration(DeviceService service);
};

}  // namespace tolvane::appledevice
