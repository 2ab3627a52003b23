/*
 * Brings up the listeners of one network in the constructor and takes them down in the destructor.
 * The registered services are merged into the RSD table, each one with a handler gets a socket,
 * and the port it was really given is written back. RSD itself starts last, when those ports are
 * known. The connection handlers refer to the state kept in Impl, so the servers have to end
 * before its other members do.
 */
#include "appledevice/TunnelServices.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/PlainServer.h"
#include "appledevice/RsdListing.h"

namespace tolvane::appledevice {

// The registry is built on first use, so static registrations in other source files can add to it
// whatever order they are initialised in.
TunnelServiceRegistry& TunnelServiceRegistry::builtIn() {
    static TunnelServiceRegistry registry;
    return registry;
}

TunnelServiceRegistration::TunnelServiceRegistration(TunnelService service) {
    TunnelServiceRegistry::builtIn().add(std::move(service));
}


struct TunnelServices::Impl {
    // The parameter has the member's name and is moved from, so context must bind to
    // this->network; the bare name would leave it referring to the constructor's argument.
    Impl(DeviceState& state, ServiceNetwork network)
        : state(state),
          network(std::move(network)),
          context{state, this->network},
          rsd(state.identity()),
          lockdownd(state, ports, ServiceRegistry::builtIn()) {}

    DeviceState& state;
    ServiceNetwork network;
    // Holds a reference to network, which therefore has to be declared before it.
    TunnelContext context;
    RsdService rsd;
    // Declared before lockdownd, whose constructor is given it.
    DevicePorts ports;
    Lockdownd lockdownd;
    std::uint16_t rsdPort = 0;
    // Stopped before the rest goes, in reverse order of starting.
    std::vector<std::unique_ptr<RemoteXpcServer>> remoteXpc;
    std::vector<std::unique_ptr<PlainServer>> plain;
};

TunnelServices::TunnelServices(DeviceState& state, ServiceNetwork network, const TunnelServiceRegistry& registry)
    : impl_(std::make_unique<Impl>(state, std::move(network))) {
    auto& impl = *impl_;
    // Lockdown as RSD lists it, with lockdown's own framing.
    auto table = impl.rsd.services();
    // A registration replaces the whole table entry of the same name. Only a port of 0 is filled
    // in from the old entry; any other registered port wins.
    for (const auto& service : registry.all()) {
        auto entry = service.entry;
        if (auto listed = table.find(service.name); listed != table.end() && entry.port == 0)
            entry.port = listed->second.port;
        table[service.name] = entry;
    }
    std::set<std::string> developer;
    for (const auto& service : registry.all())
        if (service.developer) developer.insert(service.name);

    // Asks for the port in the table, then stores the one the socket was bound to, which differs
    // when the network hands out a free one. RSD must be given the second, or the host would
    // connect to the wrong port.
    auto listen = [&](const std::string& name) {
        const int fd = impl.network.listenTcp(table[name].port);
        table[name].port = boundPort(fd);
        impl.rsd.setService(name, table[name]);
        return fd;
    };
    if (table.count(Lockdownd::remoteServiceName)) {
        const int fd = listen(Lockdownd::remoteServiceName);
        impl.plain.push_back(
            std::make_unique<PlainServer>(fd, [&impl](int connection) { impl.lockdownd.serveRemote(connection); }));
    }
    for (const auto& service : registry.all()) {
        if (service.remoteXpc) {
            const int fd = listen(service.name);
            // The factory is copied into the closure, so it doesn't depend on the registry's
            // entry, while impl is on the heap and keeps its address.
            auto server = std::make_unique<RemoteXpcServer>(
                fd, [&impl, factory = service.remoteXpc] { return factory(impl.context); });
            server->start();
            impl.remoteXpc.push_back(std::move(server));
        } else if (service.plain) {
            const int fd = listen(service.name);
            impl.plain.push_back(std::make_unique<PlainServer>(
                fd, [&impl, serve = service.plain](int connection) { serve(connection, impl.context); }));
        }
    }
    // The set of developer services is a local of this constructor, so the closure takes a copy. A
    // hidden name stays hidden even with the developer image mounted.
    impl.rsd.setVisible([&state, developer](const std::string& name) {
        if (state.part<RsdListing>().hidden(name)) return false;
        return !developer.count(name) || state.developerImageMounted();
    });
    const int rsdFd = impl.network.listenTcp(RsdService::port);
    impl.rsdPort = boundPort(rsdFd);
    // The closure copies the RSD service here, after the ports and the visibility rule have been
    // set on it.
    auto server = std::make_unique<RemoteXpcServer>(rsdFd, [rsd = impl.rsd]() mutable { return rsd.handler(); });
    server->start();
    impl.remoteXpc.push_back(std::move(server));
}

TunnelServices::~TunnelServices() {
    // The last one started is RSD, so it stops first and the services follow. The plain servers go
    // after that, while lockdownd and the context their handlers use still exist.
    while (!impl_->remoteXpc.empty()) {
        impl_->remoteXpc.back()->stop();
        impl_->remoteXpc.pop_back();
    }
    while (!impl_->plain.empty()) impl_->plain.pop_back();
}

std::uint16_t TunnelServices::rsdPort() const { return impl_->rsdPort; }

std::map<std::string, RsdServiceEntry> TunnelServices::services() const { return impl_->rsd.services(); }

const ServiceNetwork& TunnelServices::network() const { return impl_->network; }

}  // namespace tolvane::appledevice
