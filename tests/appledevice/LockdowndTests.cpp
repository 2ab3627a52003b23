// The virtual iPhone's lockdown hosted in the test, over a socket pair: the
// form RSD offers inside the tunnel, trusted after its check-in.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "HostSide.h"
#include "TestSupport.h"
#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/Lockdownd.h"
#include "native/Lockdown.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using appledevice::DeviceHome;
using appledevice::DeviceIdentity;
using appledevice::DeviceState;
using appledevice::Lockdownd;

class HostedLockdown {
  public:
    HostedLockdown()
        : state_(DeviceHome(home_ / "iphone"), DeviceIdentity{}),
          lockdownd_(state_, ports_, appledevice::ServiceRegistry::builtIn()) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        host_ = pair[0];
        readsEndAfter(host_);
        device_ = EndingThread([this, fd = pair[1]] { lockdownd_.serveRemote(fd); });
    }
    ~HostedLockdown() {
        ::shutdown(host_, SHUT_RDWR);
        device_.join();
        ::close(host_);
    }
    int host() const { return host_; }
    DeviceState& state() { return state_; }
    // Whether the device closed its end.
    bool closed() const {
        char c = 0;
        return ::recv(host_, &c, 1, 0) == 0;
    }

  private:
    TempDir home_;
    DeviceState state_;
    appledevice::DevicePorts ports_;
    Lockdownd lockdownd_;
    int host_ = -1;
    EndingThread device_;
};

TEST(RemoteLockdown, CheckInAnswersTwiceThenTrustsTheHostWithoutTls) {
    HostedLockdown lockdown;
    Lockdown::sendMessage(lockdown.host(),
                          {{"Label", ""}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}});
    EXPECT_EQ(textOf(Lockdown::readMessage(lockdown.host()), "Request"), "RSDCheckin");
    EXPECT_EQ(textOf(Lockdown::readMessage(lockdown.host()), "Request"), "StartService");

    const auto values = Lockdown::values(lockdown.host(), std::nullopt, std::nullopt);
    EXPECT_EQ(textOf(values, "UniqueDeviceID"), lockdown.state().identity().udid);
    EXPECT_EQ(textOf(values, "SerialNumber"), lockdown.state().identity().serialNumber);

    Lockdown::sendMessage(lockdown.host(), {{"Label", ""},
                                            {"Request", "SetValue"},
                                            {"Domain", "com.apple.mobile.wireless_lockdown"},
                                            {"Key", "EnableWifiConnections"},
                                            {"Value", true}});
    EXPECT_EQ(Lockdown::readMessage(lockdown.host()).find("Error"), nullptr);
    EXPECT_EQ(lockdown.state().value("com.apple.mobile.wireless_lockdown", "EnableWifiConnections"),
              PropertyList(true));

    Lockdown::sendMessage(lockdown.host(),
                          {{"Label", ""}, {"Request", "StartSession"}, {"HostID", "X"}, {"SystemBUID", "Y"}});
    EXPECT_EQ(textOf(Lockdown::readMessage(lockdown.host()), "Error"), "SessionActive");
}

TEST(RemoteLockdown, AnythingButTheCheckInFirstEndsTheConnection) {
    HostedLockdown lockdown;
    Lockdown::sendMessage(lockdown.host(), {{"Label", ""}, {"Request", "GetValue"}});
    EXPECT_TRUE(lockdown.closed());
}

}  // namespace
}  // namespace tolvane::testing
