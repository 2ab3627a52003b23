#include "VirtualIPhone.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "protocols/plist/PropertyList.h"
#include "Deadlines.h"

namespace tolvane::testing {

VirtualIPhone::VirtualIPhone() : VirtualIPhone(Options{}) {}

VirtualIPhone::VirtualIPhone(Options options)
    : deviceHome_(options.home.empty() ? home_ / "iphone" : options.home),
      socketPath_((home_ / "usbmuxd.sock").string()) {
    std::vector<std::string> args{"tolvane-appledevice", "--usbmuxd", socketPath_, "--home",
                                  deviceHome_.string()};
    if (!options.udid.empty()) args.insert(args.end(), {"--udid", options.udid});
    if (!options.name.empty()) args.insert(args.end(), {"--name", options.name});
    if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
    if (!options.ios.empty()) args.insert(args.end(), {"--ios", options.ios});
    if (options.trust == Trust::startTrusted) args.push_back("--trust");
    if (options.withoutDeveloperImage) args.push_back("--no-ddi");
    if (!options.network.empty()) args.insert(args.end(), {"--network", options.network.string()});
    // The address the child reports must be the very path given with --usbmuxd; any other ends
    // construction.
    if (const auto where = start("tolvane-appledevice", args, "the virtual iPhone"); where != socketPath_)
        throw std::runtime_error("the virtual iPhone is ready at " + where + ", not at " + socketPath_);
    // Taken from the device's own file, so udid_ is also filled when options.udid was empty.
    const auto identity = PropertyList::read(readFile(deviceHome_ / "device.plist"));
    if (const auto* udid = identity.dictionary() ? identity.dictionary()->find("UniqueDeviceID") : nullptr)
        if (udid->string()) udid_ = *udid->string();
    if (options.trust == Trust::tapTrust) {
        // A phone that is already trusted shows no pending state: the first wait then runs its
        // full time before the second succeeds.
        if (!waitForTrust("pending") && !waitForTrust("trusted"))
            throw std::runtime_error("the virtual iPhone showed no Trust prompt");
        if (control("trust") != "ok trusted") tapTrust();
        // Trusting makes three RSA keys, which a loaded machine takes its time over.
        if (!waitForTrust("trusted", std::chrono::seconds(60)))
            throw std::runtime_error("the virtual iPhone did not take the tap on Trust");
    }
}

std::string VirtualIPhone::control(const std::string& command) const {
    const auto path = (deviceHome_ / "control.sock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating NUL copied below: with a 108-byte sun_path, the
    // longest path is 107 characters.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("control socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    readsEndAfter(fd);
    if (fd < 0) throw std::runtime_error("no socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("the virtual iPhone's control channel is not there: " + path);
    }
    const auto line = command + "\n";
    // send may take part of the line, so the loop goes on from there. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE that would end the test process.
    for (std::size_t sent = 0; sent < line.size();) {
        const auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    // The newline is dropped; a closed connection or failed read also ends the answer, which may
    // then be empty.
    std::string answer;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    ::close(fd);
    return answer;
}

// The whole answer must match, "ok trusted" for "trusted"; anything else counts as not yet.
bool VirtualIPhone::waitForTrust(const std::string& state, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return control("trust") == "ok " + state; }, timeout);
}

void VirtualIPhone::tapTrust() const {
    control("press Trust");
}
void VirtualIPhone::tapDontTrust() const {
    control("press Don't Trust");
}

}  // namespace tolvane::testing
